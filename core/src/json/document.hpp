#pragma once
// A JSON value together with where each part of it stood in its text, so that
// record readers can say "at line L column C" about a wrong or missing value.
// A Node is a view: it must not outlive the Document (or value) it points into.
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/read_error.hpp"
#include "json/value.hpp"

namespace trelvin::json {

namespace detail {
// Byte offsets of one value in the text, in pre-order: a container is followed
// by the spans of everything inside it (`descendants` of them).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t descendants = 0;
};
// A key met again in one object, kept when the later value wins.
struct RepeatedKeyAt {
    std::size_t object_begin = 0;
    std::string key;
    std::size_t after_key = 0;
};
struct DocumentData {
    std::string text;
    ordered_json root;
    std::vector<Span> spans;
    std::vector<RepeatedKeyAt> repeated;
};
// The place of a reader that has taken the first `index` bytes of `text`.
Position position_at(std::string_view text, std::size_t index);
}  // namespace detail

struct RepeatedKey {
    std::string key;
    // Just after the repeated key.
    std::optional<Position> at;
};

class MemberRange;
class ElementRange;

class Node {
public:
    // A value that did not come from text: errors about it carry no place.
    explicit Node(const ordered_json& value) : value_(&value) {}
    explicit Node(ordered_json&&) = delete;

    const ordered_json& value() const { return *value_; }
    const ordered_json& operator*() const { return *value_; }
    const ordered_json* operator->() const { return value_; }

    // The members of an object in their order; the value must be an object.
    MemberRange members() const;
    // The elements of an array; the value must be an array.
    ElementRange elements() const;

    // Where a reader streaming the text stands once it has taken this value:
    // after a scalar, and before the opening bracket of an array or object
    // (a wrong type is known there without reading further).
    std::optional<Position> position() const;
    // Just after the closing bracket: for faults known only at the end
    // (a missing field, too few elements).
    std::optional<Position> position_after() const;

    ReadError error(std::string text) const { return ReadError(std::move(text), position()); }
    ReadError error_after(std::string text) const { return ReadError(std::move(text), position_after()); }
    // "invalid type: <what this is>, expected <expected>"
    ReadError invalid_type(std::string_view expected) const;
    // "invalid value: <what this is>, expected <expected>"
    ReadError invalid_value(std::string_view expected) const;

    // What this value is, as the refusal texts name it: null, boolean `true`,
    // integer `5`, floating point `1.5`, string "abc", sequence, map.
    std::string unexpected() const;

    // Keys this object held more than once; only a read with
    // Duplicates::KeepLast leaves any.
    std::vector<RepeatedKey> repeated_keys() const;

private:
    friend class Document;
    friend class MemberIterator;
    friend class ElementIterator;
    Node(const ordered_json* value, const detail::DocumentData* doc, std::size_t span)
        : value_(value), doc_(doc), span_(span) {}

    const ordered_json* value_;
    const detail::DocumentData* doc_ = nullptr;
    std::size_t span_ = 0;
};

struct Member {
    const std::string& key;
    Node value;
};

class MemberIterator {
public:
    using Base = ordered_json::object_t::const_iterator;
    using iterator_category = std::input_iterator_tag;
    using value_type = Member;
    using reference = Member;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    MemberIterator(Base it, const detail::DocumentData* doc, std::size_t span)
        : it_(it), doc_(doc), span_(span) {}
    Member operator*() const { return {it_->first, Node(&it_->second, doc_, span_)}; }
    MemberIterator& operator++();
    MemberIterator operator++(int) {
        MemberIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const MemberIterator& o) const { return it_ == o.it_; }

private:
    Base it_;
    const detail::DocumentData* doc_;
    std::size_t span_;
};

class ElementIterator {
public:
    using Base = ordered_json::array_t::const_iterator;
    using iterator_category = std::input_iterator_tag;
    using value_type = Node;
    using reference = Node;
    using pointer = void;
    using difference_type = std::ptrdiff_t;
    ElementIterator(Base it, const detail::DocumentData* doc, std::size_t span)
        : it_(it), doc_(doc), span_(span) {}
    Node operator*() const { return Node(&*it_, doc_, span_); }
    ElementIterator& operator++();
    ElementIterator operator++(int) {
        ElementIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const ElementIterator& o) const { return it_ == o.it_; }

private:
    Base it_;
    const detail::DocumentData* doc_;
    std::size_t span_;
};

class MemberRange {
public:
    MemberRange(MemberIterator first, MemberIterator last) : first_(first), last_(last) {}
    MemberIterator begin() const { return first_; }
    MemberIterator end() const { return last_; }

private:
    MemberIterator first_, last_;
};

class ElementRange {
public:
    ElementRange(ElementIterator first, ElementIterator last) : first_(first), last_(last) {}
    ElementIterator begin() const { return first_; }
    ElementIterator end() const { return last_; }

private:
    ElementIterator first_, last_;
};

// The result of reading text with places kept (read_document in reader.hpp).
// Copies share the same data; Nodes stay valid while any copy lives.
class Document {
public:
    explicit Document(std::shared_ptr<const detail::DocumentData> data) : data_(std::move(data)) {}

    const ordered_json& value() const { return data_->root; }
    Node root() const { return Node(&data_->root, data_.get(), 0); }

private:
    std::shared_ptr<const detail::DocumentData> data_;
};

// Rust-style debug quoting of a text, as refusal texts show a string found.
std::string debug_quote(std::string_view text);

}  // namespace trelvin::json
