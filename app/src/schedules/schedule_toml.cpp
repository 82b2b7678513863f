/*
 * Reads a Schedule from a TOML node in one of two shapes: a table with `kind` and that kind's
 * field, or an array with the kind first and the field second. Both go through kind_of and then
 * read_field, which needs the kind already set, and differ in the error for a missing field. The
 * first error ends the reading.
 */
#include "schedules/schedule_toml.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace trelvin::app::schedules {
namespace {

// An index into these arrays is cast to and from ScheduleKind, so both must keep the order of the
// enum.
constexpr std::array<std::string_view, 5> kKindWords = {"hourly", "every", "daily", "weekdays", "once"};
constexpr std::array<std::string_view, 5> kVariantNames = {"Hourly", "Every", "Daily", "Weekdays", "Once"};

// Takes the word or its index: "daily" and 2 give the same kind. Words must match exactly, so
// "Daily" is refused.
config::ReadResult<ScheduleKind> kind_of(const ::toml::node& node) {
    if (const auto* name = node.as_string()) {
        for (std::size_t i = 0; i < kKindWords.size(); ++i)
            if (kKindWords[i] == name->get()) return static_cast<ScheduleKind>(i);
        return std::unexpected(config::error_at(
            node, fmt::format("unknown variant `{}`, expected {}", name->get(), json::one_of(kKindWords))));
    }
    const auto* number = node.as_integer();
    // A negative number is answered as a wrong type, while 5 and above are answered as a wrong
    // value.
    if (!number || number->get() < 0)
        return std::unexpected(config::invalid_type(node, "variant identifier"));
    if (number->get() >= static_cast<std::int64_t>(kKindWords.size()))
        return std::unexpected(config::invalid_value(node, "variant index 0 <= i < 5"));
    return static_cast<ScheduleKind>(number->get());
}

config::ReadResult<void> read_hours(const ::toml::node& node, std::uint32_t& out) {
    const auto* number = node.as_integer();
    if (!number) return std::unexpected(config::invalid_type(node, "u32"));
    // Tested on the 64-bit number before the cast, which would turn 4294967296 into 0. Zero itself
    // is accepted.
    if (number->get() < 0 || number->get() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(config::invalid_value(node, "u32"));
    out = static_cast<std::uint32_t>(number->get());
    return {};
}

// Takes any string as it stands; whether it is a time or a date is not tested here.
config::ReadResult<void> read_at(const ::toml::node& node, std::string& out) {
    const auto* text = node.as_string();
    if (!text) return std::unexpected(config::invalid_type(node, "a string"));
    out = text->get();
    return {};
}

// The one field of the kind from `field`; a kind without fields reads none.
config::ReadResult<void> read_field(const ::toml::node* field, const ::toml::node& whole, Schedule& schedule,
                                    std::string_view missing) {
    // Hourly leaves before `field` is looked at, so a null field is no error for it.
    const bool has_field = schedule.kind != ScheduleKind::Hourly;
    if (!has_field) return {};
    if (!field) return std::unexpected(config::error_at(whole, std::string(missing)));
    if (schedule.kind == ScheduleKind::Every) return read_hours(*field, schedule.hours);
    return read_at(*field, schedule.at);
}

std::string variant_name(ScheduleKind kind) {
    return fmt::format("struct variant Schedule::{}", kVariantNames[static_cast<std::size_t>(kind)]);
}

}  // namespace

config::ReadResult<Schedule> read_schedule_toml(const ::toml::node& node) {
    Schedule schedule;
    if (const ::toml::table* table = node.as_table()) {
        const ::toml::node* kind = table->get("kind");
        if (!kind) return std::unexpected(config::error_at(node, "missing field `kind`"));
        schedule.kind = TRY(kind_of(*kind));
        // Hourly gets "at" here as well, but read_field never uses it, so an `at` beside it is
        // ignored.
        const char* key = schedule.kind == ScheduleKind::Every ? "hours" : "at";
        TRY_VOID(read_field(table->get(key), node, schedule, fmt::format("missing field `{}`", key)));
        return schedule;
    }
    const ::toml::array* array = node.as_array();
    if (!array) return std::unexpected(config::invalid_type(node, "internally tagged enum Schedule"));
    if (array->empty()) return std::unexpected(config::error_at(node, "missing field `kind`"));
    schedule.kind = TRY(kind_of(*array->get(0)));
    const std::size_t wanted = schedule.kind == ScheduleKind::Hourly ? 0 : 1;
    // The empty array has returned above, so the subtraction cannot wrap. ["daily", "09:00", "x"]
    // has two elements after the kind and gives "invalid length 2, expected 1 element in
    // sequence".
    if (array->size() - 1 > wanted)
        return std::unexpected(
            config::error_at(node, fmt::format("invalid length {}, expected {} element{} in sequence",
                                               array->size() - 1, wanted, wanted == 1 ? "" : "s")));
    // A missing second element goes in as null: ["every"] ends with "invalid length 0, expected
    // struct variant Schedule::Every with 1 element".
    TRY_VOID(
        read_field(array->size() > 1 ? array->get(1) : nullptr, node, schedule,
                   fmt::format("invalid length 0, expected {} with 1 element", variant_name(schedule.kind))));
    return schedule;
}

}  // namespace trelvin::app::schedules
