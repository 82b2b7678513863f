/*
 * Copies a parsed toml++ tree into a Value tree by recursion, keeping the order in which toml++
 * walks tables and arrays.
 */
#include "toml/node_value.hpp"

#include <sstream>

namespace trelvin::toml {
namespace {

// Uses toml++'s stream output, so the value holds the date or time as text ready to be written.
template <typename T>
Value date_time_of(const T& v) {
    std::ostringstream out;
    out << v;
    return Value(Value::DateTime{out.str()});
}

}  // namespace

Value value_from_node(const ::toml::node& node) {
    if (const auto* t = node.as_table()) {
        Value::Table out;
        for (const auto& [key, child] : *t) out.emplace_back(std::string(key.str()), value_from_node(child));
        return Value(std::move(out));
    }
    if (const auto* a = node.as_array()) {
        Value::Array out;
        for (const auto& child : *a) out.push_back(value_from_node(child));
        return Value(std::move(out));
    }
    if (const auto* s = node.as_string()) return Value(s->get());
    if (const auto* i = node.as_integer()) return Value(i->get());
    if (const auto* f = node.as_floating_point()) return Value(f->get());
    if (const auto* b = node.as_boolean()) return Value(b->get());
    if (const auto* d = node.as_date()) return date_time_of(d->get());
    if (const auto* tm = node.as_time()) return date_time_of(tm->get());
    // Date-time is the one node type left, so the pointer is used without a test.
    return date_time_of(node.as_date_time()->get());
}

}  // namespace trelvin::toml
