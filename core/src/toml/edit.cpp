// The changes a Document can make to itself.
#include <fmt/format.h>

#include "error/try.hpp"
#include "toml/array_edit.hpp"
#include "toml/document.hpp"
#include "toml/render.hpp"
#include "toml/structure.hpp"
#include "toml/text.hpp"

namespace trelvin::toml {
namespace {

using detail::kNpos;
using detail::Stmt;
using detail::StmtKind;
using detail::Structure;

// The path must hold at least one key, because end() - 1 has no meaning for an empty vector. The
// parent of a single key is the empty path, which stands for the root.
KeyPath parent_of(const KeyPath& path) { return KeyPath(path.begin(), path.end() - 1); }

CoreError not_a_table(const KeyPath& path) {
    return CoreError::config(fmt::format("[{}] is not a table", key_path_text(path)));
}

CoreError not_an_array(const KeyPath& path) {
    // A top-level key has no parent to name, so it stands alone: "a is not an array", where a.b
    // gives "[a] b is not an array".
    if (path.size() == 1) return CoreError::config(fmt::format("{} is not an array", toml_key(path.back())));
    return CoreError::config(
        fmt::format("[{}] {} is not an array", key_path_text(parent_of(path)), toml_key(path.back())));
}

// Only these three can take more key lines or headers beneath them. An inline table is closed by
// its braces, and a path through an array of tables does not say which element is meant.
bool is_table(EntryKind k) {
    return k == EntryKind::Table || k == EntryKind::ImplicitTable || k == EntryKind::DottedTable;
}

// The statement's own line end ("" for a last line without one).
std::string_view line_end_of(std::string_view text) {
    // Tested before the plain '\n', because a CRLF line ends with that too.
    if (text.ends_with("\r\n")) return "\r\n";
    if (text.ends_with('\n')) return "\n";
    return "";
}

// The accessors give pointers, so false and 0 still count as present. A date-time is what remains
// when no other accessor matches.
ValueKind kind_of(const Value& v) {
    if (v.as_bool()) return ValueKind::Boolean;
    if (v.as_integer()) return ValueKind::Integer;
    if (v.as_float()) return ValueKind::Float;
    if (v.as_string()) return ValueKind::String;
    if (v.as_array()) return ValueKind::Array;
    if (v.as_table()) return ValueKind::InlineTable;
    return ValueKind::DateTime;
}

// Finds where the line with the value's last character stops, leaving out the line end. The search
// starts at value_end, so newlines inside a multi-line value do not count. For "a = 1 # x\r\n"
// with value_end 5, the '\n' is at 10 and the result is 9.
std::size_t value_line_end(std::string_view text, std::size_t value_end) {
    std::size_t nl = text.find('\n', value_end);
    if (nl == kNpos) return text.size();
    return nl > value_end && text[nl - 1] == '\r' ? nl - 1 : nl;
}

}  // namespace

// An `at` equal to the number of statements appends. Later statements move up by one, so indices
// taken from a Structure built earlier no longer fit.
void Document::insert(std::size_t at, Stmt stmt) {
    stmts_.insert(stmts_.begin() + static_cast<std::ptrdiff_t>(at), std::move(stmt));
}

// `marks` needs a flag for each statement, by index.
void Document::erase_marked(const std::vector<bool>& marks) {
    std::vector<Stmt> kept;
    kept.reserve(stmts_.size());
    for (std::size_t i = 0; i < stmts_.size(); ++i)
        if (!marks[i]) kept.push_back(std::move(stmts_[i]));
    stmts_ = std::move(kept);
}

// `key` must already be relative to the header the line will stand under. For key a and value 1
// the text is "a = 1" plus the line end, with value_begin 4 and value_end 5.
Stmt Document::key_value_stmt(const KeyPath& key, std::string_view value_text, ValueKind kind) const {
    Stmt s;
    s.kind = StmtKind::KeyValue;
    s.key = key;
    s.text = key_path_text(key) + " = ";
    s.value_begin = s.text.size();
    s.text += value_text;
    s.value_end = s.text.size();
    s.text += newline_;
    s.value_kind = kind;
    s.fresh = true;
    return s;
}

Result<void> Document::check_table(const KeyPath& path) const {
    Structure structure(stmts_);
    for (std::size_t n = 1; n <= path.size(); ++n) {
        KeyPath prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
        EntryKind k = structure.kind(prefix);
        // Nothing can exist below a missing table, so the longer prefixes need no look.
        if (k == EntryKind::Missing) break;
        if (!is_table(k)) return std::unexpected(not_a_table(prefix));
    }
    return {};
}

Result<void> Document::get_or_create_table(const KeyPath& path) {
    TRY_VOID(check_table(path));
    Structure structure(stmts_);
    // An implicit or dotted table counts as present and gets no header here; key_slot adds one to
    // an implicit table once a key line needs it.
    if (structure.kind(path) != EntryKind::Missing) return {};
    Stmt header;
    header.kind = StmtKind::Table;
    header.key = path;
    header.text = fmt::format("[{}]{}", key_path_text(path), newline_);
    header.fresh = true;
    // Only the last table of the path gets a header: if a is missing too, a new [a.b] leaves it
    // implicit.
    insert(structure.end_of_subtree(parent_of(path)), std::move(header));
    return {};
}

// Gives the index at which a new key line belongs, and in `prefix` the keys to write before its
// last one. The two go together, and the index holds only until the next insert or erase.
Result<std::size_t> Document::key_slot(const KeyPath& table, KeyPath* prefix) {
    TRY_VOID(get_or_create_table(table));
    prefix->clear();
    // Built after get_or_create_table, which may have inserted a header and shifted the indices.
    Structure structure(stmts_);
    const auto& regions = structure.regions();
    auto after_last_key = [&](const detail::Region& r, std::size_t fallback) {
        std::size_t at = fallback;
        for (std::size_t i = r.begin; i < r.end; ++i)
            if (stmts_[i].kind == StmtKind::KeyValue) at = i + 1;
        return at;
    };
    // A root without keys takes its first one at the end of its own region; further down the line
    // would belong to a section.
    if (table.empty()) return after_last_key(regions.front(), regions.front().end);
    switch (structure.kind(table)) {
        case EntryKind::Table: {
            std::size_t h = structure.find_header(table);
            return after_last_key(structure.region_of(h), h + 1);
        }
        case EntryKind::DottedTable: {
            std::size_t at = kNpos;
            for (std::size_t i = 0; i < stmts_.size(); ++i) {
                if (stmts_[i].kind != StmtKind::KeyValue) continue;
                const KeyPath& owner = structure.table_of(i);
                // With b.c = 1 under [a], table a.b matches and prefix becomes b, so a new key d
                // is written as b.d. The last matching line wins, which keeps the dotted lines
                // together.
                if (table.size() > owner.size() && detail::starts_with(structure.full_key(i), table)) {
                    at = i + 1;
                    prefix->assign(table.begin() + static_cast<std::ptrdiff_t>(owner.size()), table.end());
                }
            }
            return at;
        }
        // Missing tables and kinds that are not tables were dealt with by get_or_create_table, so
        // an implicit table is what arrives here.
        default: {
            // Implicit: a plain key needs a header, placed above the first
            // section under the table.
            std::size_t at = stmts_.size();
            for (const auto& r : regions)
                if (r.header != kNpos && detail::starts_with(stmts_[r.header].key, table))
                    at = std::min(at, r.begin);
            Stmt header;
            header.kind = StmtKind::Table;
            header.key = table;
            header.text = fmt::format("[{}]{}", key_path_text(table), newline_);
            header.fresh = true;
            insert(at, std::move(header));
            return at + 1;
        }
    }
}

Result<std::size_t> Document::array_stmt(const KeyPath& path) const {
    Structure structure(stmts_);
    std::size_t i = structure.find_value(path);
    // A missing key and a value of another kind get the same error.
    if (i == kNpos || stmts_[i].value_kind != ValueKind::Array) return std::unexpected(not_an_array(path));
    return i;
}

Result<void> Document::get_or_create_array(const KeyPath& path) {
    TRY_VOID(get_or_create_table(parent_of(path)));
    EntryKind k = kind(path);
    if (k == EntryKind::Array) return {};
    if (k != EntryKind::Missing) return std::unexpected(not_an_array(path));
    KeyPath prefix;
    // The parent may be an implicit table, in which case this call also writes its header.
    std::size_t at = TRY(key_slot(parent_of(path), &prefix));
    prefix.push_back(path.back());
    insert(at, key_value_stmt(prefix, "[]", ValueKind::Array));
    return {};
}

// Drops a table's header when its region has no key line, so that the table shows only through its
// sub-tables. With a key line the header must stay, or that line would fall to the section above.
void Document::mark_implicit(const KeyPath& path) {
    Structure structure(stmts_);
    std::size_t h = structure.find_header(path);
    if (h == kNpos) return;
    const detail::Region& r = structure.region_of(h);
    for (std::size_t i = h + 1; i < r.end; ++i)
        if (stmts_[i].kind == StmtKind::KeyValue) return;
    // Where the header stood after a blank line (or at the top), the blank
    // lines below it would now double that one.
    auto blank = [&](std::size_t i) { return stmts_[i].kind == StmtKind::Trivia && !stmts_[i].is_comment(); };
    std::size_t end = h + 1;
    if (r.begin == 0 || blank(r.begin - 1))
        while (end < r.end && blank(end)) ++end;
    // The erase starts at the region's begin, not at the header, so lines the region holds above
    // the header go too. Comments below it stay.
    stmts_.erase(stmts_.begin() + static_cast<std::ptrdiff_t>(r.begin),
                 stmts_.begin() + static_cast<std::ptrdiff_t>(end));
}

bool Document::remove(const KeyPath& path) {
    if (path.empty()) return false;
    bool found = false;
    std::vector<bool> marks = Structure(stmts_).subtree_marks(path, &found);
    if (found) erase_marked(marks);
    return found;
}

Result<void> Document::set_value(const KeyPath& path, const Value& value, Rewrite how) {
    TRY_VOID(get_or_create_table(parent_of(path)));
    std::string text = TRY(inline_text(value));
    Structure structure(stmts_);
    std::size_t i = structure.find_value(path);
    if (i != kNpos) {
        Stmt& s = stmts_[i];
        s.value_kind = kind_of(value);
        if (how == Rewrite::ValueOnly) {
            // The replaced span runs to the end of the line, so a comment after the old value goes
            // with it. The key as written and the lines above stay.
            std::size_t stop = value_line_end(s.text, s.value_end);
            s.text.replace(s.value_begin, stop - s.value_begin, text);
            s.value_end = s.value_begin + text.size();
            return {};
        }
        std::string line_end(line_end_of(s.text));
        s.text = key_path_text(s.key) + " = ";
        s.value_begin = s.text.size();
        s.text += text;
        s.value_end = s.text.size();
        s.text += line_end;
        // Changing s.text moved no statement, so the structure's indices still hold. The erase
        // comes last because it shifts them.
        const detail::Region& r = structure.region_of(i);
        std::size_t first = structure.comment_run_start(i, r.header == kNpos ? r.begin : r.header + 1);
        stmts_.erase(stmts_.begin() + static_cast<std::ptrdiff_t>(first),
                     stmts_.begin() + static_cast<std::ptrdiff_t>(i));
        return {};
    }
    // No key line holds the path here, but sections may, and they must go before the key can take
    // a value. If [a.b] was all that showed a, key_slot then writes [a] anew.
    remove(path);
    KeyPath prefix;
    std::size_t at = TRY(key_slot(parent_of(path), &prefix));
    prefix.push_back(path.back());
    insert(at, key_value_stmt(prefix, text, kind_of(value)));
    return {};
}

Result<void> Document::set_entry(const Entry& entry) {
    const KeyPath& path = entry.path_;
    const KeyPath parent = parent_of(path);
    // A missing parent needs no header of its own under a new section; a
    // single line gets one from key_slot.
    TRY_VOID(check_table(parent));
    Structure structure(stmts_);
    bool found = false;
    std::vector<bool> marks = structure.subtree_marks(path, &found);
    // Where the old entry stood, counted in the statements that stay.
    std::size_t old_block = kNpos;
    for (const auto& r : structure.regions())
        if (r.header != kNpos && detail::starts_with(stmts_[r.header].key, path))
            old_block = std::min(old_block, r.begin);
    std::size_t old_line = structure.find_value(path);
    // Copied now, because erase_marked drops the old line.
    KeyPath old_key = old_line != kNpos ? stmts_[old_line].key : KeyPath{};
    std::string old_end = old_line != kNpos ? std::string(line_end_of(stmts_[old_line].text)) : "";
    // Turns an index from before the removal into the one after it: with marks 0, 1, 1, 0,
    // position 3 becomes 1.
    auto kept_before = [&](std::size_t pos) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < pos; ++i) n += marks[i] ? 0 : 1;
        return n;
    };
    std::size_t block_at = old_block == kNpos ? kNpos : kept_before(old_block);
    std::size_t line_at = old_line == kNpos ? kNpos : kept_before(old_line);
    if (found) erase_marked(marks);

    if (entry.block_) {
        // A new section takes the place of an old one, but not of an old single line: a header
        // there would draw the key lines below it into its section.
        std::size_t at = block_at != kNpos ? block_at : Structure(stmts_).end_of_subtree(parent);
        for (Stmt s : entry.stmts_) {
            // Only the line end that closes the statement is changed; a '\n' inside a multi-line
            // value stays as it is.
            if (newline_ == "\r\n" && s.text.ends_with('\n') && !s.text.ends_with("\r\n"))
                s.text.insert(s.text.size() - 1, 1, '\r');
            insert(at++, std::move(s));
        }
        return {};
    }
    if (line_at != kNpos) {
        Stmt s = key_value_stmt(old_key, entry.value_text_, entry.value_kind_);
        // The line replaces one that already had its place, so it is not set apart by blank lines.
        s.fresh = false;
        // Cuts off the line end key_value_stmt added, so that the old one, or none on a last line,
        // follows the value.
        s.text.resize(s.value_end);
        s.text += old_end;
        insert(line_at, std::move(s));
        return {};
    }
    KeyPath prefix;
    std::size_t at = TRY(key_slot(parent, &prefix));
    prefix.push_back(path.back());
    insert(at, key_value_stmt(prefix, entry.value_text_, entry.value_kind_));
    return {};
}

// Compares decoded texts, so "a" and 'a' both match a. Strings inside nested arrays are not looked
// at.
Result<std::size_t> Document::remove_strings(const KeyPath& path, std::string_view text) {
    Stmt& s = stmts_[TRY(array_stmt(path))];
    std::size_t removed = 0;
    for (;;) {
        // Scanned again each round, because a removal shifts the offsets. Each further round has
        // one element less, so the loop ends.
        auto array = detail::scan_array(s.text, s.value_begin);
        if (!array) break;
        std::size_t hit = kNpos;
        for (std::size_t e = 0; e < array->elements.size() && hit == kNpos; ++e) {
            const auto& el = array->elements[e];
            if (el.kind != ValueKind::String) continue;
            auto decoded =
                detail::decode_string(std::string_view(s.text).substr(el.begin, el.end - el.begin));
            if (decoded && *decoded == text) hit = e;
        }
        if (hit == kNpos) break;
        detail::remove_array_element(s.text, *array, hit);
        ++removed;
    }
    ValueKind ignored;
    // The text changed length, and a later set_value relies on value_end.
    s.value_end = detail::scan_value(s.text, s.value_begin, &ignored);
    return removed;
}

Result<void> Document::append(const KeyPath& path, const Value& value) {
    // Rendered before the array is touched, so a value that cannot be written leaves the document
    // as it was.
    std::string text = TRY(inline_text(value));
    Stmt& s = stmts_[TRY(array_stmt(path))];
    auto array = detail::scan_array(s.text, s.value_begin);
    if (!array) return std::unexpected(not_an_array(path));
    detail::append_array_element(s.text, *array, text);
    ValueKind ignored;
    s.value_end = detail::scan_value(s.text, s.value_begin, &ignored);
    return {};
}

}  // namespace trelvin::toml
