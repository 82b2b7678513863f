#pragma once
// A value an edit writes into a document. Tables keep their keys in the
// order they were given, since new entries are written in a fixed order.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace trelvin::toml {

class Value {
public:
    using Array = std::vector<Value>;
    using Table = std::vector<std::pair<std::string, Value>>;
    // A date, time or date-time in its TOML spelling.
    struct DateTime {
        std::string text;
        bool operator==(const DateTime&) const = default;
    };

    Value(bool b) : data_(b) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : data_(i) {}
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a) : data_(std::move(a)) {}
    Value(Table t) : data_(std::move(t)) {}
    Value(DateTime d) : data_(std::move(d)) {}

    static Value string_list(const std::vector<std::string>& items);

    const bool* as_bool() const { return std::get_if<bool>(&data_); }
    const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&data_); }
    const double* as_float() const { return std::get_if<double>(&data_); }
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    const Table* as_table() const { return std::get_if<Table>(&data_); }
    const DateTime* as_date_time() const { return std::get_if<DateTime>(&data_); }

    // A non-empty array whose every element is a table: written as a run
    // of [[...]] sections.
    bool is_array_of_tables() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<bool, std::int64_t, double, std::string, Array, Table, DateTime> data_;
};

}  // namespace trelvin::toml
