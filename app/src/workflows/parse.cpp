/*
 * Turns a definition's TOML text into a checked Workflow, or into one line of text saying what is
 * wrong. read_toml fills raw records of optional values, then parse_workflow checks the top-level
 * keys and hands each step to check_step. The first error ends the parse, while notes about
 * harmless oddities are gathered and joined into the issue of a workflow that is still returned.
 * Syntax and type errors pass through workflow_error_text, which quotes the line they point at.
 */
#include "workflows/parse.hpp"

#include <fmt/format.h>

#include <vector>

#include "config/toml_read.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"
#include "workflows/placeholders.hpp"

namespace trelvin::app::workflows {
namespace {

constexpr std::string_view kRangeText = "a whole number from 1 to 5";
constexpr std::string_view kTimeoutForm =
    "a string: a number and s or m, between 10s and 30m, like \"90s\" or \"5m\"";

// The keys as the text holds them, before any check.
struct RawStep {
    // Being optional, these tell an absent key, which leaves the default in Step standing, from
    // one that was written and must be checked.
    std::optional<std::string> id, kind, title, icon, instructions, check, message, on_fail, timeout,
        approver;
    std::optional<std::int64_t> retries, loops;
};

struct RawWorkflow {
    std::optional<std::string> name, description, icon;
    // Named after the key in the text, where each step is a [[step]] table.
    std::optional<std::vector<RawStep>> step;
};

// Integers stay signed 64-bit here so that a negative one reaches the
// range check with its sign.
config::Field i64_field(std::string_view name, std::optional<std::int64_t>& out) {
    return {name, false, [&out](const ::toml::node& n) -> config::ReadResult<void> {
                // Only a TOML integer passes: 2.0 and "2" are refused as the wrong type. The
                // reader writes through a reference to `out`, so the field must not outlive the
                // record it fills.
                const auto* i = n.as_integer();
                if (!i) return std::unexpected(config::invalid_type(n, "i64"));
                out = i->get();
                return {};
            }};
}

// Found by the step list's reader.
config::ReadResult<void> from_toml(const ::toml::node& node, RawStep& out) {
    using config::optional_field;
    return config::read_record(
        node, "a step table",
        {optional_field("id", out.id), optional_field("kind", out.kind), optional_field("title", out.title),
         optional_field("icon", out.icon), optional_field("instructions", out.instructions),
         optional_field("check", out.check), optional_field("message", out.message),
         optional_field("on_fail", out.on_fail), i64_field("retries", out.retries),
         optional_field("timeout", out.timeout), i64_field("loops", out.loops),
         optional_field("approver", out.approver)});
}

std::expected<RawWorkflow, TomlError> read_toml(std::string_view text) {
    ::toml::table root;
    // The parser reports bad syntax by throwing; it is turned into a value here, so callers see
    // one kind of error.
    try {
        root = ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        const std::size_t line = e.source().begin.line;
        return std::unexpected(TomlError{std::string(e.description()),
                                         line > 0 ? std::optional<std::size_t>(line) : std::nullopt});
    }
    RawWorkflow raw;
    auto read = config::read_record(
        root, "a workflow",
        {config::optional_field("name", raw.name), config::optional_field("description", raw.description),
         config::optional_field("icon", raw.icon), config::optional_field("step", raw.step)});
    if (!read) {
        const config::ReadError& e = read.error();
        return std::unexpected(
            TomlError{e.text, e.line > 0 ? std::optional<std::size_t>(e.line) : std::nullopt});
    }
    return raw;
}

// An absent key and a blank one both come out empty, so the checks for a required value need a
// single test.
std::string trimmed(const std::optional<std::string>& text) {
    return text ? std::string(util::trim(*text)) : std::string();
}

bool too_long(std::string_view text, std::size_t max) { return util::char_count(text) > max; }

std::string length_text(std::string_view label, std::size_t max) {
    return fmt::format("{}: at most {} characters", label, max);
}

template <typename E, std::size_t N>
std::optional<E> word_of(std::string_view text, const std::array<std::string_view, N>& words) {
    // A word's place in the table is the enumerator's value: a match at index 1 gives
    // static_cast<E>(1). The table and the enum must therefore keep the same order.
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// `n` counts from 1, as the messages show it, and `earlier` holds the steps already accepted. The
// order of the checks matters: the kind is settled before the command, message and icon, on_fail
// before retries, and the command before the time-out.
std::expected<Step, std::string> check_step(const RawStep& raw, std::size_t n,
                                            const std::vector<Step>& earlier,
                                            std::vector<std::string>& notes) {
    const auto label = [n](std::string_view key) { return fmt::format("step {} {}", n, key); };
    Step step;

    step.id = trimmed(raw.id);
    if (!is_id_text(step.id, kMaxStepIdBytes))
        return std::unexpected(
            fmt::format("{}: lowercase letters, digits and dashes, 1 to 32 characters", label("id")));
    // The caller limits the number of steps first, so this scan over the earlier ones stays short.
    for (const Step& other : earlier)
        if (other.id == step.id)
            return std::unexpected(fmt::format("{}: \"{}\" is used twice", label("id"), step.id));

    // Without the key the step stays an agent step; a written word that is not in the table is an
    // error, not a fallback.
    if (raw.kind) {
        const std::string kind = trimmed(raw.kind);
        const auto value = word_of<StepKind>(kind, kStepKindWords);
        if (!value)
            return std::unexpected(
                fmt::format("{}: \"{}\" is not agent, check or approval", label("kind"), kind));
        step.kind = *value;
    }

    step.title = trimmed(raw.title);
    if (step.title.empty()) return std::unexpected(fmt::format("{}: required", label("title")));
    if (too_long(step.title, kMaxTitleChars))
        return std::unexpected(length_text(label("title"), kMaxTitleChars));

    step.instructions = trimmed(raw.instructions);
    if (too_long(step.instructions, kMaxInstructionsChars))
        return std::unexpected(length_text(label("instructions"), kMaxInstructionsChars));

    // A blank command counts as none, and a command on an approval step is dropped. An agent step
    // may have one, but only a check step must.
    if (std::string check = trimmed(raw.check); !check.empty() && step.kind != StepKind::Approval)
        step.check = std::move(check);
    if (step.kind == StepKind::Check && !step.check)
        return std::unexpected(fmt::format("{}: a check step needs a command", label("check")));

    step.message = trimmed(raw.message);
    // The title is already known to be there, so the message is never empty: "Deploy" gives
    // "Deploy?".
    if (step.message.empty()) step.message = step.title + "?";
    if (too_long(step.message, kMaxMessageChars))
        return std::unexpected(length_text(label("message"), kMaxMessageChars));

    if (raw.on_fail) {
        const std::string on_fail = trimmed(raw.on_fail);
        const auto value = word_of<OnFail>(on_fail, kOnFailWords);
        if (!value)
            return std::unexpected(
                fmt::format("{}: \"{}\" is not ask, retry or stop", label("on_fail"), on_fail));
        step.on_fail = *value;
    }

    if (raw.retries) {
        // Only a note, as the value does no harm there. The range is still checked, so retries = 9
        // is an error with any on_fail.
        if (step.on_fail != OnFail::Retry)
            notes.push_back(fmt::format("step {}: retries does nothing without on_fail = \"retry\"", n));
        if (*raw.retries < kMinRetries || *raw.retries > kMaxRetries)
            return std::unexpected(
                fmt::format("{}: {} is not {}", label("retries"), *raw.retries, kRangeText));
        // Narrowed only after the range check; without it 258 would wrap to 2 and look valid.
        step.retries = static_cast<std::uint8_t>(*raw.retries);
    }

    if (raw.timeout) {
        // The value is parsed all the same, so a malformed time-out is an error even on a step
        // without a command.
        if (!step.check)
            notes.push_back(
                fmt::format("step {}: timeout only limits a check command, and this step has none", n));
        auto secs = parse_timeout(*raw.timeout);
        if (!secs) return std::unexpected(fmt::format("step {}: {}", n, secs.error()));
        step.timeout_secs = *secs;
    }

    if (raw.loops) {
        if (*raw.loops < kMinLoops || *raw.loops > kMaxLoops)
            return std::unexpected(fmt::format("{}: {} is not {}", label("loops"), *raw.loops, kRangeText));
        step.loops = static_cast<std::uint8_t>(*raw.loops);
        // A value of 1 is the default and gives no note. With loops = 3 on a check step the note
        // is added and the step runs as if it said 1.
        if (step.kind != StepKind::Agent && step.loops >= 2) {
            notes.push_back(fmt::format("step {}: loops is ignored on a {} step", n, word(step.kind)));
            step.loops = 1;
        }
    }

    if (raw.approver) {
        const std::string approver = trimmed(raw.approver);
        std::optional<Approver> value;
        // Just these two can be written; Auto is what remains when the key is absent.
        if (approver == word(Approver::Person)) value = Approver::Person;
        if (approver == word(Approver::Parent)) value = Approver::Parent;
        if (!value)
            return std::unexpected(
                fmt::format("{}: \"{}\" is not person or parent", label("approver"), approver));
        // On any other kind of step a valid word is accepted and dropped, without a note.
        if (step.kind == StepKind::Approval) step.approver = *value;
    }

    const std::string icon = trimmed(raw.icon);
    // An unknown icon is no error: the step gets the default for its kind, so the kind has to be
    // known by now.
    step.icon = is_icon_name(icon) ? icon : std::string(default_icon(step.kind));
    return step;
}

}  // namespace

std::expected<Workflow, std::string> parse_workflow(std::string_view id, std::string_view text) {
    // The id comes from the caller, not from the text, so it is refused before any parsing.
    if (!is_id_text(id, kMaxWorkflowIdBytes))
        return std::unexpected(
            fmt::format("id: \"{}\" must be lowercase letters, digits and dashes, 1 to 64 characters", id));
    if (text.size() > kMaxDefinitionBytes) return std::unexpected(std::string("file: larger than 64 KB"));

    auto read = read_toml(text);
    if (!read) return std::unexpected(workflow_error_text(text, read.error()));
    const RawWorkflow& raw = *read;

    Workflow workflow;
    workflow.id = std::string(id);
    workflow.name = trimmed(raw.name);
    if (workflow.name.empty()) return std::unexpected(std::string("name: required"));
    if (too_long(workflow.name, kMaxNameChars)) return std::unexpected(length_text("name", kMaxNameChars));
    workflow.description = trimmed(raw.description);
    if (too_long(workflow.description, kMaxDescriptionChars))
        return std::unexpected(length_text("description", kMaxDescriptionChars));

    const std::size_t count = raw.step ? raw.step->size() : 0;
    if (count == 0) return std::unexpected(std::string("step: a workflow needs at least one step"));
    // Counted before the loop, so a list that is too long is refused without checking its steps.
    if (count > kMaxSteps) return std::unexpected(fmt::format("step: at most {} steps", kMaxSteps));

    std::vector<std::string> notes;
    workflow.steps.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The steps accepted so far are passed along for the duplicate check, which is why each is
        // appended before the next is looked at.
        auto step = check_step((*raw.step)[i], i + 1, workflow.steps, notes);
        if (!step) return std::unexpected(std::move(step.error()));
        workflow.steps.push_back(std::move(*step));
    }

    const std::string icon = trimmed(raw.icon);
    workflow.icon = is_icon_name(icon) ? icon : std::string(kWorkflowIcon);

    // Needs the complete workflow, so it comes after the steps. The doubled braces are format
    // escapes: two left-over places read "2 {{fill: …}} to fill in before it can run".
    if (const std::size_t left = find_placeholders(workflow).size(); left > 0)
        notes.push_back(fmt::format("{} {{{{fill: …}}}} to fill in before it can run", left));
    // An issue on a returned workflow is a remark; a definition that cannot be used comes back as
    // an error instead.
    if (!notes.empty()) workflow.issue = fmt::format("{}", fmt::join(notes, "; "));
    return workflow;
}

std::string workflow_error_text(std::string_view text, const TomlError& error) {
    const std::string_view message = util::trim(error.message);
    if (!error.line) return std::string(message);
    const std::size_t n = *error.line;

    std::string_view line;
    std::size_t start = 0;
    bool found = true;
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            found = false;
            break;
        }
        start = end + 1;
    }
    if (found) {
        // On a last line without a newline, find gives npos and substr cuts the oversized length
        // at the end of the text.
        line = text.substr(start, text.find('\n', start) - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = util::trim(line);
    }

    // The part before "=" decides the hint: `retries = "two"` gives the key "retries" and adds ";
    // retries takes a whole number from 1 to 5". A line without "=" is taken whole.
    const std::string_view key = util::trim(line.substr(0, line.find('=')));
    std::string hint;
    if (key == "retries" || key == "loops")
        hint = fmt::format("; {} takes {}", key, kRangeText);
    else if (key == "timeout")
        hint = fmt::format("; timeout takes {}", kTimeoutForm);
    return fmt::format("line {} `{}`: {}{}", n, line, message, hint);
}

std::expected<std::uint64_t, std::string> parse_timeout(std::string_view text) {
    const std::string_view t = util::trim(text);
    const auto refuse = [t] {
        return std::unexpected(
            fmt::format("timeout: \"{}\" is not a string: a number and s or m, between 10s and 30m, like "
                        "\"90s\" or \"5m\"",
                        t));
    };
    // Must come before back(), which is undefined on an empty view.
    if (t.empty()) return refuse();
    std::uint64_t unit = 0;
    if (t.back() == 's') unit = 1;
    if (t.back() == 'm') unit = 60;
    // The unit is required, so a bare "90" is refused.
    if (unit == 0) return refuse();

    // Space before the unit and one leading plus are allowed: "+5 m" leaves "5". A minus sign is
    // refused as no digit.
    std::string_view digits = util::trim(t.substr(0, t.size() - 1));
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return refuse();
    std::uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return refuse();
        // Past the largest time-out already: no need to read on into an overflow.
        if (number <= kMaxTimeoutSecs) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > kMaxTimeoutSecs) return refuse();
    const std::uint64_t secs = number * unit;
    // Both ends are included: "5m" is 300 seconds and passes, as do "10s" and "30m" (1800), while
    // "9s" and "31m" (1860) are refused.
    if (secs < kMinTimeoutSecs || secs > kMaxTimeoutSecs) return refuse();
    return secs;
}

}  // namespace trelvin::app::workflows
