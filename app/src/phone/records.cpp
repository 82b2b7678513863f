/*
 * Maps the phone records between JSON and their structs. Each `read_value` overload handles one
 * type, and records nest through them: a mute reads its `until`, and the preferences their
 * `detail`, by the overload for that type. The named `read_*` functions are entry points over the
 * same overloads. Enum values and their words are tied by position in the word tables, which
 * reading, writing and name lookup share.
 */
#include "phone/records.hpp"

#include <array>

#include "json/record.hpp"

namespace trelvin::app::phone {
namespace {

// The position of a word is the value of its `NotificationDetail`, cast both ways, so the two
// orders must change together.
constexpr std::array<std::string_view, 3> kDetailWords = {"names", "full", "hidden"};
// The mute kinds in their written order: `at` is the one that carries a time.
constexpr std::array<std::string_view, 3> kUntilWords = {"at", "finished", "always"};
// Same order as `PushPrefsField`, since `push_prefs_field` casts the index. `write_push_prefs`
// spells the names out again, so a renamed member must change there too.
constexpr std::array<std::string_view, 7> kPrefsNames = {"approval", "question", "needs_you",  "failed",
                                                         "done",     "detail",   "skip_at_mac"};

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, NotificationDetail& out) {
    out = static_cast<NotificationDetail>(TRY(json::read_word(node, kDetailWords)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, MuteUntil& out) {
    // Only a one-key object with "at" is handled here: {"at": 90} gives Kind::At with 90. An
    // object such as {"finished": null} falls through to the word reader below.
    if (node->is_object() && node->size() == 1) {
        auto [key, value] = *node.members().begin();
        if (key == kUntilWords[0]) {
            std::uint64_t at = 0;
            TRY_VOID(json::read_value(value, at));
            out = MuteUntil{MuteUntil::Kind::At, at};
            return {};
        }
    }
    // The index doubles as the kind: "always" is word 2 and so becomes Kind::Always, with `at`
    // left at 0.
    const std::size_t index = TRY(json::read_word(node, kUntilWords));
    // Only the bare text "at" gets here with index 0.
    if (index == 0)
        return std::unexpected(node.error("invalid type: unit variant, expected newtype variant"));
    out = MuteUntil{static_cast<MuteUntil::Kind>(index), 0};
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, PushSubscription& out) {
    PushSubscription s;
    // Reading goes into a local, so a refusal part of the way through leaves `out` as it was.
    TRY_VOID(json::read_record(node, "struct PushSubscription",
                               {
                                   json::required("endpoint", s.endpoint),
                                   json::required("p256dh", s.p256dh),
                                   json::required("auth", s.auth),
                                   json::required("created", s.created),
                                   json::optional("dead", s.dead),
                               }));
    out = std::move(s);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, PushPrefs& out) {
    PushPrefs p;
    // The order of this list is also the member order of the array form, so moving an entry
    // changes what a stored array means. Members left out keep the defaults `PushPrefs` starts
    // with.
    TRY_VOID(json::read_record(node, "struct PushPrefs",
                               {
                                   json::optional(kPrefsNames[0], p.approval),
                                   json::optional(kPrefsNames[1], p.question),
                                   json::optional(kPrefsNames[2], p.needs_you),
                                   json::optional(kPrefsNames[3], p.failed),
                                   json::optional(kPrefsNames[4], p.done),
                                   json::optional(kPrefsNames[5], p.detail),
                                   json::optional(kPrefsNames[6], p.skip_at_mac),
                               }));
    out = p;
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, Mute& out) {
    Mute m;
    TRY_VOID(json::read_record(node, "struct Mute",
                               {
                                   json::required("tab", m.tab),
                                   json::required("until", m.until),
                               }));
    out = std::move(m);
    return {};
}

json::ReadResult<PushSubscription> read_push_subscription(const json::Node& node) {
    return json::get<PushSubscription>(node);
}
json::ReadResult<PushPrefs> read_push_prefs(const json::Node& node) { return json::get<PushPrefs>(node); }
json::ReadResult<std::vector<Mute>> read_mutes(const json::Node& node) {
    return json::get<std::vector<Mute>>(node);
}
json::ReadResult<NotificationDetail> read_notification_detail(const json::Node& node) {
    return json::get<NotificationDetail>(node);
}
json::ReadResult<MuteUntil> read_mute_until(const json::Node& node) { return json::get<MuteUntil>(node); }

// The match is exact, case included: "detail" is at index 5 and gives PushPrefsField::Detail,
// while "Detail" gives none.
std::optional<PushPrefsField> push_prefs_field(std::string_view name) {
    for (std::size_t i = 0; i < kPrefsNames.size(); ++i)
        if (kPrefsNames[i] == name) return static_cast<PushPrefsField>(i);
    return std::nullopt;
}

std::string_view notification_detail_word(NotificationDetail detail) {
    // The index is not range-checked, so `detail` must be one of the three declared values.
    return kDetailWords[static_cast<std::size_t>(detail)];
}

void write_push_detail(json::RecordWriter& out, NotificationDetail detail) {
    out.key("detail");
    out.text(notification_detail_word(detail));
}

// The calls run in the order of `kPrefsNames`, which is the written order; `write_push_detail`
// supplies the sixth entry, inside the braces opened here.
void write_push_prefs(json::RecordWriter& out, const PushPrefs& prefs) {
    out.key("prefs");
    out.open('{');
    out.key("approval").boolean(prefs.approval);
    out.key("question").boolean(prefs.question);
    out.key("needs_you").boolean(prefs.needs_you);
    out.key("failed").boolean(prefs.failed);
    out.key("done").boolean(prefs.done);
    write_push_detail(out, prefs.detail);
    out.key("skip_at_mac").boolean(prefs.skip_at_mac);
    out.close('}');
}

void value_field_detail(json::ordered_json& object, NotificationDetail detail) {
    // Assigning by key replaces a "detail" the object already holds, so calling this twice leaves
    // one entry.
    object["detail"] = notification_detail_word(detail);
}

}  // namespace trelvin::app::phone
