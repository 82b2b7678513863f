#pragma once
// Text for what an edit adds: values on one line, and whole entries in the
// written forms new tables take ([a.b] headers, plain keys before sub-tables,
// arrays on one line with ", " between elements); and whole records written
// as TOML texts of their own (workflow definitions, shared items).
#include <string>

#include "error/error.hpp"
#include "toml/model.hpp"
#include "toml/text.hpp"
#include "toml/value.hpp"

namespace trelvin::toml {

// The path as written in a header: each key bare when it can be, else quoted.
std::string key_path_text(const KeyPath& path);

// The value on one line: tables become inline tables.
Result<std::string> inline_text(const Value& value);

// A record as a TOML text of its own: its fields in order, plain values
// first, then each nested record as a [table] and each list of records as a
// run of [[tables]]; lists of texts in `layout`. A field left out of
// `record` is not written. Fails on a string that is not UTF-8.
Result<std::string> write_record(const Value::Table& record, Layout layout);

// A document that holds only `value` at `path`: a table becomes a [path]
// section followed by its sub-tables, an array of tables a run of [[path]]
// sections, anything else one key-value line (under a header for its parent
// when the path is nested). Fails on a string that is not UTF-8.
Result<std::string> render_entry(const KeyPath& path, const Value& value);

}  // namespace trelvin::toml
