#pragma once
// When a job's latest slot was, by its schedule in the machine's local time
// at the moment asked, and how late that moment finds it.
#include <cstdint>
#include <optional>

#include "schedules/jobs.hpp"
#include "util/local_time.hpp"

namespace trelvin::app::schedules {

// A moment as the local clock shows it, with its instant.
struct LocalNow {
    std::int64_t instant = 0;
    util::LocalDateTime local;
    int second = 0;
    // 0 Sunday to 6 Saturday.
    int weekday = 0;
};

// The local time of the instant, by the zone in force now.
LocalNow local_now(std::int64_t instant);

inline constexpr std::int64_t kOnTimeSeconds = 120;
inline constexpr std::int64_t kCatchUpSeconds = 86400;

enum class SlotVerdict { OnTime, CatchUp, TooLate };

struct DueSlot {
    std::int64_t slot = 0;
    SlotVerdict verdict = SlotVerdict::OnTime;
    bool operator==(const DueSlot&) const = default;
};

// The job's slot once it is due and after its last_slot, or none. A local
// time that occurs twice counts at its earlier instant; one that does not
// occur is no slot (daily and weekdays then try the day before, back
// eight days in all).
std::optional<DueSlot> job_due_slot(const Job& job, const LocalNow& now);

}  // namespace trelvin::app::schedules
