#include "toml/document.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include "error/try.hpp"
#include "toml/render.hpp"
#include "toml/scan.hpp"
#include "toml/structure.hpp"

namespace trelvin::toml {
namespace {

using detail::kNpos;
using detail::Stmt;
using detail::StmtKind;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view nth_line(std::string_view text, std::size_t line) {
    std::size_t begin = 0;
    for (std::size_t l = 1; l < line; ++l) {
        std::size_t nl = text.find('\n', begin);
        if (nl == kNpos) return {};
        begin = nl + 1;
    }
    std::size_t end = text.find('\n', begin);
    std::string_view out = text.substr(begin, end == kNpos ? kNpos : end - begin);
    if (out.ends_with('\r')) out.remove_suffix(1);
    return out;
}

ParseError make_error(std::string_view text, std::size_t line, std::size_t column, std::string cause) {
    std::string gutter(fmt::format("{}", line).size(), ' ');
    std::string description = fmt::format(
        "TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line, column, gutter, line,
        nth_line(text, line), gutter, std::string(column > 0 ? column - 1 : 0, ' '), cause);
    return ParseError{line, column, std::move(cause), std::move(description)};
}

ParseError error_at(std::string_view text, std::size_t pos, std::string cause) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return make_error(text, line, pos - line_start + 1, std::move(cause));
}

// One statement starting at `start`; returns the position after it, or kNpos
// (with *fail set to where reading stopped).
std::size_t read_stmt(std::string_view s, std::size_t start, Stmt* st, std::size_t* fail) {
    std::size_t p = detail::skip_ws(s, start);
    std::size_t end;
    if (p >= s.size() || s[p] == '#' || s[p] == '\n' || s[p] == '\r') {
        st->kind = StmtKind::Trivia;
        end = detail::scan_line_end(s, p);
    } else if (s[p] == '[') {
        bool array = p + 1 < s.size() && s[p + 1] == '[';
        st->kind = array ? StmtKind::ArrayTable : StmtKind::Table;
        std::size_t q = detail::scan_key(s, detail::skip_ws(s, p + (array ? 2 : 1)), &st->key);
        if (q != kNpos) q = detail::skip_ws(s, q);
        std::string_view close = array ? "]]" : "]";
        if (q == kNpos || s.substr(q, close.size()) != close) {
            *fail = q == kNpos ? p : q;
            return kNpos;
        }
        end = detail::scan_line_end(s, q + close.size());
    } else {
        st->kind = StmtKind::KeyValue;
        std::size_t q = detail::scan_key(s, p, &st->key);
        if (q != kNpos) q = detail::skip_ws(s, q);
        if (q == kNpos || q >= s.size() || s[q] != '=') {
            *fail = q == kNpos ? p : q;
            return kNpos;
        }
        q = detail::skip_ws(s, q + 1);
        std::size_t value_end = detail::scan_value(s, q, &st->value_kind);
        if (value_end == kNpos) {
            *fail = q;
            return kNpos;
        }
        st->value_begin = q - start;
        st->value_end = value_end - start;
        end = detail::scan_line_end(s, value_end);
    }
    if (end == kNpos || end <= start) {
        *fail = p;
        return kNpos;
    }
    st->text = std::string(s.substr(start, end - start));
    return end;
}

}  // namespace

std::expected<Document, ParseError> Document::parse(std::string_view text) {
    Document doc;
    // toml++ skips one byte-order mark itself; it sees the text whole so that
    // a second one is refused.
    try {
        (void)::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        return std::unexpected(
            make_error(text, e.source().begin.line, e.source().begin.column, std::string(e.description())));
    }
    if (text.starts_with(kBom)) {
        doc.bom_ = std::string(kBom);
        text.remove_prefix(kBom.size());
    }
    for (std::size_t pos = 0; pos < text.size();) {
        Stmt st;
        std::size_t fail = pos;
        std::size_t next = read_stmt(text, pos, &st, &fail);
        if (next == kNpos) return std::unexpected(error_at(text, fail, "a layout this reader does not know"));
        doc.stmts_.push_back(std::move(st));
        pos = next;
    }
    std::size_t nl = text.find('\n');
    if (nl != kNpos && nl > 0 && text[nl - 1] == '\r') doc.newline_ = "\r\n";
    return doc;
}

std::string Document::render() const {
    std::string out = bom_;
    const std::size_t body = out.size();
    auto ends_with_newline = [&] { return out.size() == body || out.ends_with('\n'); };
    auto ends_with_blank = [&] {
        return out.size() == body || out.ends_with("\n\n") || out.ends_with("\n\r\n");
    };
    bool in_fresh_run = false;
    bool run_has_header = false;
    for (const Stmt& s : stmts_) {
        if (s.fresh) {
            if (!in_fresh_run) run_has_header = false;
            in_fresh_run = true;
            if (!ends_with_newline()) out += newline_;
            if (s.is_header()) {
                run_has_header = true;
                if (!ends_with_blank()) out += newline_;
            }
        } else if (in_fresh_run) {
            in_fresh_run = false;
            bool apart = s.is_header() || (run_has_header && s.is_comment());
            if (apart && !ends_with_blank()) out += newline_;
        }
        out += s.text;
    }
    return out;
}

EntryKind Document::kind(const KeyPath& path) const { return detail::Structure(stmts_).kind(path); }

Result<Entry> Entry::prepare(const KeyPath& path, const Value& value) {
    std::string text = TRY(render_entry(path, value));
    auto doc = Document::parse(text);
    if (!doc) return std::unexpected(CoreError::config(doc.error().description));
    Entry entry;
    entry.path_ = path;
    detail::Structure structure(doc->stmts_);
    bool found = false;
    std::vector<bool> marks = structure.subtree_marks(path, &found);
    if (!found) return std::unexpected(CoreError::config(fmt::format("no {}", path.back())));
    std::size_t line = structure.find_value(path);
    if (line != kNpos) {
        const Stmt& s = doc->stmts_[line];
        entry.value_text_ = s.text.substr(s.value_begin, s.value_end - s.value_begin);
        entry.value_kind_ = s.value_kind;
        return entry;
    }
    entry.block_ = true;
    for (std::size_t i = 0; i < doc->stmts_.size(); ++i) {
        if (!marks[i]) continue;
        Stmt s = doc->stmts_[i];
        s.fresh = true;
        entry.stmts_.push_back(std::move(s));
    }
    return entry;
}

}  // namespace trelvin::toml
