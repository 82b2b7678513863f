#pragma once
// An agent's usage-limit notice at the end of a turn ("You've hit your
// limit · resets 5pm"), the moment to try again, and the retry itself: the
// tab is sent its prompt again through "tab-message" once the limit has
// reset, at most three times in a row.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sessions/session.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kRetryNote =
    "(Trelvin retry: your last turn stopped at the usage limit, which has now reset. Pick up where you left "
    "off "
    "and don't redo finished work. Tabs that stopped at the same limit retry on their own.)";
inline constexpr std::uint32_t kMaxRetriesInARow = 3;

// Limit notices in a row per tab.
class LimitStreaks {
public:
    // The moment (seconds since the epoch) to retry the tab after `text`
    // ended its turn at `now`, or none.
    std::optional<std::time_t> usage_limit_reset(const std::string& tab, std::string_view text,
                                                 std::time_t now);

private:
    std::mutex mutex_;  // "streak lock"
    std::map<std::string, std::uint32_t> streaks_;
};

// The process's streaks.
LimitStreaks& limit_streaks();

// The message a retry sends: the note, then the prompt (once only).
std::string retry_message(std::string_view prompt);

// Waits (reading the wall clock every `poll`) until `moment`, then sends the
// tab its retry unless another turn has begun or the tab is busy.
void schedule_limit_retry(TabServices& services, sessions::SessionPtr tab, std::uint64_t turn,
                          std::string prompt, std::time_t moment,
                          std::chrono::seconds poll = std::chrono::seconds(30));

}  // namespace trelvin::app::tabs
