#include "db/value.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "db/query_result.hpp"

namespace trelvin::db {

namespace {

constexpr const char* kUnrenderable = "<unrenderable>";

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

QueryResult rows_affected_result(std::uint64_t count) {
    QueryResult r;
    r.columns = {"rows_affected"};
    r.rows = {{std::to_string(count)}};
    r.row_count = 1;
    return r;
}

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

std::string render_value(const Row& row, std::size_t column) {
    if (column >= row.size()) return kUnrenderable;
    return std::visit(Overload{
                          [](const Null&) -> std::string { return "NULL"; },
                          [](const std::string& s) -> std::string { return s; },
                          [](std::int16_t v) -> std::string { return std::to_string(v); },
                          [](std::int32_t v) -> std::string { return std::to_string(v); },
                          [](std::int64_t v) -> std::string { return std::to_string(v); },
                          [](double v) -> std::string { return render_double(v); },
                          [](bool v) -> std::string { return v ? "true" : "false"; },
                          [](float) -> std::string { return kUnrenderable; },
                          [](const Bytes&) -> std::string { return kUnrenderable; },
                      },
                      row[column]);
}

}  // namespace trelvin::db
