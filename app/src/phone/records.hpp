#pragma once
// The nested records of a paired phone in phone-devices.json: its Web Push
// subscription, its notification choices and its muted tabs. The readers
// here decide what the file may hold and own the defaults; the phones store,
// the push settings and the relay status all read through them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/record_writer.hpp"
#include "json/value.hpp"

namespace trelvin::app::phone {

struct PushSubscription {
    std::string endpoint;  // the push service URL the phone's browser gave
    std::string p256dh;    // base64url as the browser gave it
    std::string auth;      // base64url as the browser gave it
    std::uint64_t created = 0;
    // Set once the push service no longer takes the subscription.
    std::optional<std::string> dead;
    bool operator==(const PushSubscription&) const = default;
};

// How much of an event's text a notification shows.
enum class NotificationDetail : std::uint8_t { Names, Full, Hidden };

struct PushPrefs {
    bool approval = true;
    bool question = true;
    bool needs_you = true;
    bool failed = true;
    bool done = true;
    NotificationDetail detail = NotificationDetail::Names;
    bool skip_at_mac = true;  // nothing is pushed while the person is at this machine
    bool operator==(const PushPrefs&) const = default;
};

// The members of PushPrefs, in their written order.
enum class PushPrefsField : std::uint8_t { Approval, Question, NeedsYou, Failed, Done, Detail, SkipAtMac };

struct MuteUntil {
    enum class Kind : std::uint8_t { At, Finished, Always };
    Kind kind = Kind::Finished;
    std::uint64_t at = 0;  // seconds since 1970, for Kind::At only
    bool operator==(const MuteUntil&) const = default;
};

struct Mute {
    // Only checked to be a text: what it names is the push senders' business.
    std::string tab;
    MuteUntil until;
    bool operator==(const Mute&) const = default;
};

// Each record reads from an object (exact names, other names skipped with
// whatever they hold, a known name given twice refused, defaults for the
// missing) or from an array of its members in written order (missing
// trailing members take their defaults). Refusals carry the place when the
// node came from text.
json::ReadResult<PushSubscription> read_push_subscription(const json::Node& node);
json::ReadResult<PushPrefs> read_push_prefs(const json::Node& node);
// An array of mutes, in file order.
json::ReadResult<std::vector<Mute>> read_mutes(const json::Node& node);

// "names", "full" or "hidden", as a text or as the only key of an object
// whose value is null.
json::ReadResult<NotificationDetail> read_notification_detail(const json::Node& node);
// "finished" or "always" as above, or {"at": N} with N a u64; the text "at"
// alone is refused, as it carries no time.
json::ReadResult<MuteUntil> read_mute_until(const json::Node& node);

// The member a name stands for; none for any other name.
std::optional<PushPrefsField> push_prefs_field(std::string_view name);

// For reading these records as fields or elements of another record.
json::ReadResult<void> read_value(const json::Node& node, PushSubscription& out);
json::ReadResult<void> read_value(const json::Node& node, PushPrefs& out);
json::ReadResult<void> read_value(const json::Node& node, Mute& out);
json::ReadResult<void> read_value(const json::Node& node, NotificationDetail& out);
json::ReadResult<void> read_value(const json::Node& node, MuteUntil& out);

std::string_view notification_detail_word(NotificationDetail detail);

// Writers of one entry each, key then value, into the object being written:
// "prefs" with its seven members in order, and "detail" with its word.
void write_push_prefs(json::RecordWriter& out, const PushPrefs& prefs);
void write_push_detail(json::RecordWriter& out, NotificationDetail detail);
// The same "detail" entry into an object assembled as a value.
void value_field_detail(json::ordered_json& object, NotificationDetail detail);

}  // namespace trelvin::app::phone
