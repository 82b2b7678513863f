#include "db/value.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "sql/query_result.hpp"

namespace trelvin::db {

namespace {

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

std::string render_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation without a precision is the shortest text that reads
    // back as the same number; the largest doubles need some 310 digits.
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", value);
    return std::string(buf.data(), end);
}

std::optional<std::string> value_text(const Row& row, std::size_t column) {
    using Text = std::optional<std::string>;
    if (column >= row.size()) return std::nullopt;
    return std::visit(Overload{
                          [](const Null&) -> Text { return std::string(kNullText); },
                          [](const std::string& s) -> Text { return s; },
                          [](std::int16_t v) -> Text { return std::to_string(v); },
                          [](std::int32_t v) -> Text { return std::to_string(v); },
                          [](std::int64_t v) -> Text { return std::to_string(v); },
                          [](double v) -> Text { return render_double(v); },
                          [](bool v) -> Text { return v ? "true" : "false"; },
                          [](float) -> Text { return std::nullopt; },
                          [](const Bytes&) -> Text { return std::nullopt; },
                      },
                      row[column]);
}

std::string render_value(const Row& row, std::size_t column) {
    auto text = value_text(row, column);
    return text ? std::move(*text) : std::string(sql::kUnrenderable);
}

Value double_or_text(std::string_view text) {
    std::string copy(text);
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return copy;
    return v;
}

}  // namespace trelvin::db
