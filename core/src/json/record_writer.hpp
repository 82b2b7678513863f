#pragma once
// JSON text written straight from records, in the two forms of the JSON
// writer (pretty: indented by two; compact), without building a value of
// the whole record first: stores written whole on every change use it.
#include <charconv>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/writer.hpp"

namespace trelvin::json {

class RecordWriter {
public:
    explicit RecordWriter(bool pretty) : pretty_(pretty) {}
    // Writes on after the text already in `into`, so that a store written
    // whole builds one string rather than a string per record.
    RecordWriter(bool pretty, std::string into) : pretty_(pretty), out_(std::move(into)) {}

    void open(char bracket) {
        out_ += bracket;
        empty_.push_back(true);
    }
    void close(char bracket) {
        const bool empty = empty_.back();
        empty_.pop_back();
        if (!empty) line_break();
        out_ += bracket;
    }
    // Before each element of an array.
    void element() {
        if (!empty_.back()) out_ += ',';
        empty_.back() = false;
        line_break();
    }
    RecordWriter& key(std::string_view name) {
        element();
        text(name);
        out_.append(pretty_ ? std::string_view(": ") : std::string_view(":"));
        return *this;
    }
    // A name written in the source: records write thousands of these, and
    // one of plain ASCII is copied without the UTF-8 and escape scan.
    template <std::size_t N>
    RecordWriter& key(const char (&name)[N]) {
        const std::string_view view(name, N - 1);
        bool plain = name[N - 1] == '\0';
        for (char c : view) plain = plain && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        if (!plain) return key(std::string_view(name));
        element();
        out_ += '"';
        out_ += view;
        out_.append(pretty_ ? std::string_view("\": ") : std::string_view("\":"));
        return *this;
    }
    void text(std::string_view value) {
        if (!append_string(out_, value)) valid_ = false;
    }
    // A template, so that a plain string never converts to it.
    template <typename T>
    requires std::same_as<T, std::optional<std::string>>
    void text(const T& value) {
        if (value)
            text(*value);
        else
            null();
    }
    template <typename N>
    requires std::is_integral_v<N>
    void number(N value) {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
        out_.append(buf, end);
    }
    template <typename N>
    requires std::is_integral_v<N>
    void number(const std::optional<N>& value) {
        if (value)
            number(*value);
        else
            null();
    }
    void boolean(bool value) { out_.append(value ? std::string_view("true") : std::string_view("false")); }
    void null() { out_.append(std::string_view("null")); }

    template <typename C, typename F>
    void array(const C& items, F each) {
        open('[');
        for (const auto& item : items) {
            element();
            each(*this, item);
        }
        close(']');
    }
    // A numbered collection under its decimal keys, ascending.
    template <typename K, typename V, typename F>
    void numbered(const std::map<K, V>& items, F each) {
        open('{');
        for (const auto& [number, value] : items) {
            char buf[24];
            auto end = std::to_chars(buf, buf + sizeof buf, number).ptr;
            key(std::string_view(buf, static_cast<std::size_t>(end - buf)));
            each(*this, value);
        }
        close('}');
    }

    bool valid() const { return valid_; }
    // Everything written, with what the writer was given first, valid or not.
    std::string release() && { return std::move(out_); }

    WriteResult<std::string> take() && {
        if (!valid_) return std::unexpected(WriteError("text is not valid UTF-8"));
        return std::move(out_);
    }

private:
    void line_break() {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(empty_.size() * 2, ' ');
    }

    bool pretty_;
    bool valid_ = true;
    std::string out_;
    std::vector<char> empty_;  // per open container: nothing in it yet
};

}  // namespace trelvin::json
