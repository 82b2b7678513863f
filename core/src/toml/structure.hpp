#pragma once
// The table structure of a statement run: which header each statement
// stands under and where each table's stretch of lines begins and ends.
// Built afresh after every change, so it never disagrees with the text.
#include <cstddef>
#include <vector>

#include "toml/model.hpp"
#include "toml/scan.hpp"

namespace trelvin::toml::detail {

bool starts_with(const KeyPath& path, const KeyPath& prefix);

// The lines that belong to one header (or, first of all, to the root).
// Comment lines directly above a header belong to it; everything from the
// header down to the next header's comment lines is inside it.
struct Region {
    std::size_t header = kNpos;  // kNpos for the root
    std::size_t begin = 0;
    std::size_t end = 0;
};

class Structure {
public:
    explicit Structure(const std::vector<Stmt>& stmts);

    const std::vector<Region>& regions() const { return regions_; }
    const Region& region_of(std::size_t stmt) const { return regions_[owner_[stmt]]; }
    // The header path a statement stands under (empty for the root).
    const KeyPath& table_of(std::size_t stmt) const;
    // A key-value's key from the root.
    KeyPath full_key(std::size_t stmt) const;

    EntryKind kind(const KeyPath& path) const;
    // The key-value statement whose full key is `path`, or kNpos.
    std::size_t find_value(const KeyPath& path) const;
    // The header statement [path] (not [[path]]), or kNpos.
    std::size_t find_header(const KeyPath& path) const;
    // Where a new sub-table of `table` goes: after the last line of the
    // table and everything under it, wherever its headers stand.
    std::size_t end_of_subtree(const KeyPath& table) const;
    // The first of the comment lines directly above statement i, not
    // reaching above `floor`.
    std::size_t comment_run_start(std::size_t i, std::size_t floor) const;
    // Statements that make up `path` with everything under it: its header
    // sections (with the comments above them) and its key-value lines (with
    // the comments directly above them).
    std::vector<bool> subtree_marks(const KeyPath& path, bool* found) const;

private:
    const std::vector<Stmt>& stmts_;
    std::vector<Region> regions_;
    std::vector<std::size_t> owner_;
    static const KeyPath kRoot;
};

}  // namespace trelvin::toml::detail
