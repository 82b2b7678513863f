#include "workflows/draft_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <sstream>

#include "config/toml_read.hpp"
#include "toml/render.hpp"
#include "util/text.hpp"
#include "workflows/parse.hpp"

namespace trelvin::app::workflows {
namespace {

using toml::Value;

constexpr std::array<std::string_view, 4> kWorkflowKeys = {"name", "description", "icon", "step"};
constexpr std::array<std::string_view, 12> kStepKeys = {"id",           "kind",    "title",   "icon",
                                                        "instructions", "check",   "message", "on_fail",
                                                        "retries",      "timeout", "loops",   "approver"};

// A parsed document is at most 64 KB of text, so nesting is bounded by it.
Value from_node(const ::toml::node& node) {
    if (const auto* s = node.as_string()) return Value(s->get());
    if (const auto* i = node.as_integer()) return Value(i->get());
    if (const auto* f = node.as_floating_point()) return Value(f->get());
    if (const auto* b = node.as_boolean()) return Value(b->get());
    if (const auto* a = node.as_array()) {
        Value::Array out;
        for (const auto& element : *a) out.push_back(from_node(element));
        return Value(std::move(out));
    }
    if (const auto* t = node.as_table()) {
        Value::Table out;
        for (const auto& [key, value] : *t) out.emplace_back(std::string(key.str()), from_node(value));
        return Value(std::move(out));
    }
    std::ostringstream text;
    if (const auto* d = node.as_date()) text << *d;
    if (const auto* t = node.as_time()) text << *t;
    if (const auto* dt = node.as_date_time()) text << *dt;
    return Value(Value::DateTime{text.str()});
}

Value::Table::iterator find(Value::Table& table, std::string_view key) {
    return std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == key; });
}

std::optional<Value> take(Value::Table& table, std::string_view key) {
    auto it = find(table, key);
    if (it == table.end()) return std::nullopt;
    Value v = std::move(it->second);
    table.erase(it);
    return v;
}

void put(Value::Table& table, std::string_view key, Value value) {
    table.emplace_back(std::string(key), std::move(value));
}

void sort_keys(Value::Table& table) {
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::string written(const Value& value) {
    auto text = toml::inline_text(value);
    return text ? std::move(*text) : std::string("?");
}

template <std::size_t N>
void drop_unknown(Value::Table& table, const std::array<std::string_view, N>& known, std::string_view place,
                  bool step, std::vector<std::string>& notes) {
    sort_keys(table);
    for (auto it = table.begin(); it != table.end();) {
        if (std::find(known.begin(), known.end(), it->first) != known.end()) {
            ++it;
            continue;
        }
        notes.push_back(step ? fmt::format("{}dropped `{}`, not a step key", place, it->first)
                             : fmt::format("dropped `{}`, not a workflow key", it->first));
        it = table.erase(it);
    }
}

std::optional<std::int64_t> unit_seconds(std::string_view unit) {
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 15> kUnits = {{
        {"", 1},
        {"s", 1},
        {"sec", 1},
        {"secs", 1},
        {"second", 1},
        {"seconds", 1},
        {"m", 60},
        {"min", 60},
        {"mins", 60},
        {"minute", 60},
        {"minutes", 60},
        {"h", 3600},
        {"hr", 3600},
        {"hour", 3600},
        {"hours", 3600},
    }};
    for (const auto& [word, secs] : kUnits)
        if (word == unit) return secs;
    return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Seconds already clamped to 10..1800, or none when unreadable.
std::optional<std::int64_t> timeout_seconds(const Value& value) {
    constexpr std::int64_t lo = 10, hi = 1800;
    if (const auto* i = value.as_integer()) return std::clamp<std::int64_t>(*i, lo, hi);
    const auto* s = value.as_string();
    if (!s) return std::nullopt;
    const std::string text = ascii_lower(util::trim(*s));
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    std::int64_t number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + digits, number);
    if (ec != std::errc() || end != text.data() + digits) return std::nullopt;
    const auto unit = unit_seconds(util::trim(std::string_view(text).substr(digits)));
    if (!unit) return std::nullopt;
    if (number > std::numeric_limits<std::int64_t>::max() / *unit) return hi;
    return std::clamp<std::int64_t>(number * *unit, lo, hi);
}

std::optional<std::int64_t> count_value(const Value& value) {
    if (const auto* i = value.as_integer()) return *i;
    const auto* s = value.as_string();
    if (!s) return std::nullopt;
    std::string_view text = util::trim(*s);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Read with its sign so that the most negative value is in range.
    const std::string signed_text = (negative ? "-" : "") + std::string(text);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), n);
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return n;
}

void repair_step(Value::Table& step, std::string_view place, std::vector<std::string>& notes) {
    alias_note(step,
               {{"timeout_secs", "timeout"},
                {"timeout_seconds", "timeout"},
                {"max_retries", "retries"},
                {"command", "check"},
                {"name", "title"}},
               place, notes);
    drop_unknown(step, kStepKeys, place, true, notes);
    if (find(step, "title") == step.end()) {
        auto id = find(step, "id");
        if (id != step.end() && id->second.as_string()) put(step, "title", Value(*id->second.as_string()));
    }
    if (auto value = take(step, "timeout")) {
        if (auto secs = timeout_seconds(*value)) {
            const std::string text =
                *secs % 60 == 0 ? fmt::format("{}m", *secs / 60) : fmt::format("{}s", *secs);
            const auto* was = value->as_string();
            if (!was || *was != text)
                notes.push_back(
                    fmt::format("{}timeout {} saved as \"{}\" (10s to 30m)", place, written(*value), text));
            put(step, "timeout", Value(text));
        } else {
            notes.push_back(
                fmt::format("{}timeout {} not understood: left at the default, 10m", place, written(*value)));
        }
    }
    for (std::string_view key : {std::string_view("retries"), std::string_view("loops")}) {
        auto value = take(step, key);
        if (!value) continue;
        if (auto n = count_value(*value)) {
            const std::int64_t clamped = std::clamp<std::int64_t>(*n, 1, 5);
            if (value->as_string() || clamped != *n)
                notes.push_back(
                    fmt::format("{}{} {} saved as {} (1 to 5)", place, key, written(*value), clamped));
            put(step, key, Value(clamped));
        } else {
            notes.push_back(
                fmt::format("{}{} {} not understood: left at the default", place, key, written(*value)));
        }
    }
    sort_keys(step);
}

}  // namespace

void alias_note(Value::Table& table,
                const std::vector<std::pair<std::string_view, std::string_view>>& aliases,
                std::string_view place, std::vector<std::string>& notes) {
    for (const auto& [alias, key] : aliases) {
        if (find(table, key) != table.end()) continue;
        auto value = take(table, alias);
        if (!value) continue;
        put(table, key, std::move(*value));
        notes.push_back(fmt::format("{}`{}` read as `{}`", place, alias, key));
    }
}

std::expected<WorkflowDraft, std::string> read_workflow_draft(std::string_view text) {
    if (text.size() > kMaxDefinitionBytes)
        return std::unexpected(fmt::format("a definition is at most {} bytes", kMaxDefinitionBytes));
    ::toml::table doc;
    try {
        doc = ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        const std::size_t line = e.source().begin.line;
        return std::unexpected(
            workflow_error_text(text, TomlError{std::string(e.description()),
                                                line > 0 ? std::optional<std::size_t>(line) : std::nullopt}));
    }
    Value root_value = from_node(doc);
    Value::Table root = *root_value.as_table();
    WorkflowDraft out;
    alias_note(root, {{"steps", "step"}, {"title", "name"}}, "", out.notes);
    drop_unknown(root, kWorkflowKeys, "", false, out.notes);
    auto step = find(root, "step");
    if (step != root.end() && step->second.as_array()) {
        Value::Array items = *step->second.as_array();
        std::size_t n = 0;
        for (auto& item : items) {
            const auto* t = item.as_table();
            if (!t) continue;
            Value::Table table = *t;
            repair_step(table, fmt::format("step {} ", ++n), out.notes);
            item = Value(std::move(table));
        }
        step->second = Value(std::move(items));
    }
    sort_keys(root);
    auto written_text = toml::write_record(root, toml::Layout::OneLine);
    if (!written_text) return std::unexpected(written_text.error().message());
    out.text = std::move(*written_text);
    return out;
}

}  // namespace trelvin::app::workflows
