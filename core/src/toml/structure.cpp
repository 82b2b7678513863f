/*
 * Splits a statement run into regions, the root's first and then one for each header, and answers
 * questions about key paths from them. The constructor fills regions_ and owner_ once, and the
 * queries combine a statement's region header with its own key to get the path from the root. The
 * statements are held by reference, so the vector must outlive the object and stay unchanged while
 * it is in use.
 */
#include "toml/structure.hpp"

#include <algorithm>

namespace trelvin::toml::detail {

const KeyPath Structure::kRoot;

// A path counts as a prefix of itself, and the empty path as a prefix of all; the size test keeps
// std::equal from reading past the end of path.
bool starts_with(const KeyPath& path, const KeyPath& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// The regions join without gaps, so each statement gets one owner. With key, comment, header, key
// as statements 0 to 3, the root covers [0, 1) and the header's region [1, 4), which gives owners
// 0, 1, 1, 1. The root region stays in place even when it is empty.
Structure::Structure(const std::vector<Stmt>& stmts) : stmts_(stmts), owner_(stmts.size(), 0) {
    regions_.push_back(Region{kNpos, 0, stmts.size()});
    for (std::size_t i = 0; i < stmts.size(); ++i) {
        if (!stmts[i].is_header()) continue;
        std::size_t begin = comment_run_start(i, 0);
        regions_.back().end = begin;
        regions_.push_back(Region{i, begin, stmts.size()});
    }
    for (std::size_t r = 0; r < regions_.size(); ++r)
        for (std::size_t i = regions_[r].begin; i < regions_[r].end; ++i) owner_[i] = r;
}

const KeyPath& Structure::table_of(std::size_t stmt) const {
    const Region& r = region_of(stmt);
    return r.header == kNpos ? kRoot : stmts_[r.header].key;
}

KeyPath Structure::full_key(std::size_t stmt) const {
    KeyPath out = table_of(stmt);
    out.insert(out.end(), stmts_[stmt].key.begin(), stmts_[stmt].key.end());
    return out;
}

std::size_t Structure::comment_run_start(std::size_t i, std::size_t floor) const {
    while (i > floor && stmts_[i - 1].is_comment()) --i;
    return i;
}

// An exact header or key match decides at once, while the weaker signs are gathered until the end.
// With b.c = 1 under [a], a.b.c is a Value and a.b a DottedTable; [x.y] alone makes x an
// ImplicitTable. Names inside an inline table are not looked into and come out as Missing.
EntryKind Structure::kind(const KeyPath& path) const {
    if (path.empty()) return EntryKind::Table;
    bool implicit = false;
    bool dotted = false;
    for (std::size_t i = 0; i < stmts_.size(); ++i) {
        const Stmt& s = stmts_[i];
        if (s.is_header()) {
            if (s.key == path)
                return s.kind == StmtKind::ArrayTable ? EntryKind::ArrayOfTables : EntryKind::Table;
            if (starts_with(s.key, path)) implicit = true;
        } else if (s.kind == StmtKind::KeyValue) {
            const KeyPath& table = table_of(i);
            // A path no longer than the table's could only match through the header, which is
            // handled above.
            if (path.size() <= table.size()) continue;
            KeyPath full = full_key(i);
            if (full == path) {
                if (s.value_kind == ValueKind::Array) return EntryKind::Array;
                if (s.value_kind == ValueKind::InlineTable) return EntryKind::InlineTable;
                return EntryKind::Value;
            }
            if (starts_with(full, path)) dotted = true;
        }
    }
    if (dotted) return EntryKind::DottedTable;
    return implicit ? EntryKind::ImplicitTable : EntryKind::Missing;
}

std::size_t Structure::find_value(const KeyPath& path) const {
    for (std::size_t i = 0; i < stmts_.size(); ++i)
        if (stmts_[i].kind == StmtKind::KeyValue && full_key(i) == path) return i;
    return kNpos;
}

std::size_t Structure::find_header(const KeyPath& path) const {
    for (const Region& r : regions_)
        if (r.header != kNpos && stmts_[r.header].kind == StmtKind::Table && stmts_[r.header].key == path)
            return r.header;
    return kNpos;
}

// Takes the furthest end among the regions whose header is at or below the table and those holding
// dotted keys that reach it. When nothing mentions the table, its parent is tried, down to the
// root, whose end is the end of the statements.
std::size_t Structure::end_of_subtree(const KeyPath& table) const {
    if (table.empty()) return stmts_.size();
    std::size_t best = kNpos;
    auto take = [&](std::size_t end) { best = best == kNpos ? end : std::max(best, end); };
    for (const Region& r : regions_)
        if (r.header != kNpos && starts_with(stmts_[r.header].key, table)) take(r.end);
    for (std::size_t i = 0; i < stmts_.size(); ++i) {
        if (stmts_[i].kind != StmtKind::KeyValue || table.size() <= table_of(i).size()) continue;
        if (starts_with(full_key(i), table)) take(region_of(i).end);
    }
    if (best != kNpos) return best;
    return end_of_subtree(KeyPath(table.begin(), table.end() - 1));
}

std::vector<bool> Structure::subtree_marks(const KeyPath& path, bool* found) const {
    std::vector<bool> marks(stmts_.size(), false);
    *found = false;
    for (const Region& r : regions_) {
        if (r.header == kNpos || !starts_with(stmts_[r.header].key, path)) continue;
        std::fill(marks.begin() + static_cast<std::ptrdiff_t>(r.begin),
                  marks.begin() + static_cast<std::ptrdiff_t>(r.end), true);
        *found = true;
    }
    // Key-value lines outside the marked sections can still define part of the path through dotted
    // keys, so they are marked one by one.
    for (std::size_t i = 0; i < stmts_.size(); ++i) {
        if (marks[i] || stmts_[i].kind != StmtKind::KeyValue) continue;
        if (path.size() <= table_of(i).size() || !starts_with(full_key(i), path)) continue;
        const Region& r = region_of(i);
        std::size_t floor = r.header == kNpos ? r.begin : r.header + 1;
        for (std::size_t j = comment_run_start(i, floor); j <= i; ++j) marks[j] = true;
        *found = true;
    }
    return marks;
}

}  // namespace trelvin::toml::detail
