#pragma once
// The SQL functions `embed` and `cosine`, installed as an automatic
// extension so that every SQLite connection the process opens after the
// registration has them, whatever its file: the notes databases, the
// sessions store, the databases a person connects to.
//
// `embed` loads and runs the embedding model, so it may only be called by a
// statement itself: a view, trigger or generated column of a file someone
// hands the person cannot call it when the file is merely opened. `cosine`
// is pure and may stand anywhere.
#include <sqlite3.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "notes/embed.hpp"

namespace trelvin::notes {

// Once per process, however many callers race; later calls do nothing.
// Connections opened before the first call lack the functions.
void register_notes_sql_functions();

// The entry point SQLite runs for each new connection: creates `embed`,
// then `cosine`. Always reports success, so no connection fails to open
// for want of them.
int add_notes_sql_functions(sqlite3* db, const char** error, const sqlite3_api_routines* api);

// A vector as stored: consecutive little-endian 32-bit floats, no header.
std::string vector_bytes(std::span<const float> vector);
// The whole 4-byte groups of `bytes` as floats; 1 to 3 trailing bytes are
// ignored.
std::vector<float> vector_floats(std::string_view bytes);

// The cosine similarity of two stored vectors as `cosine` computes it: 64-bit
// sums in index order; 0.0 for an empty first vector, unequal lengths or a
// zero vector; none where the result is NaN.
std::optional<double> vector_cosine(std::string_view a, std::string_view b);

// What `embed` calls for its text: embed_query unless another is put in
// its place (nullptr puts embed_query back). Lets a test make the model
// throw where no real failure does.
using QueryEmbedder = Result<Embedding> (*)(std::string_view text);
void use_query_embedder(QueryEmbedder embedder);

}  // namespace trelvin::notes
