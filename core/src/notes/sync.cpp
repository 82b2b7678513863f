#include "notes/sync.hpp"

#include <sys/stat.h>

#include <exception>
#include <unordered_set>

#include "error/try.hpp"
#include "notes/sql_functions.hpp"
#include "notes/vault_walk.hpp"
#include "notes/wiki_links.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::notes {
namespace {

constexpr std::size_t kNotesPerCommit = 500;

constexpr std::string_view kUpsert =
    "INSERT INTO notes (path, title, body, hash, modified) VALUES (?, ?, ?, ?, ?)\n"
    "                 ON CONFLICT(path) DO UPDATE SET title = excluded.title, body = excluded.body,\n"
    "                     hash = excluded.hash, modified = excluded.modified";

struct Known {
    KnownHashes hashes;
    // Some stored note has no vector for its body yet.
    bool waiting = false;
};

// Reading a row's hash walks past its body, so the same scan also tells
// whether anything waits to be embedded.
Result<Known> known_hashes(sqlite::Connection& conn) {
    Known known;
    auto stmt = TRY(conn.prepare("SELECT path, hash, embedded IS NULL OR embedded != hash FROM notes"));
    while (TRY(stmt.step())) {
        known.hashes.emplace(stmt.column_text(0), stmt.column_text(1));
        known.waiting = known.waiting || stmt.column_int64(2) != 0;
    }
    return known;
}

Result<void> run(sqlite::Connection& conn, std::string_view sql,
                 std::initializer_list<std::string_view> args) {
    auto stmt = TRY(conn.prepare_cached(sql));
    int at = 1;
    for (std::string_view arg : args) TRY_VOID(stmt.bind(at++, arg));
    return stmt.run();
}

// The links and full-text row of a stored note.
Result<void> store_derived(sqlite::Connection& conn, const ScannedNote& note, const LinkAliases& aliases,
                           bool known) {
    TRY_VOID(run(conn, "DELETE FROM links WHERE src = ?", {note.path}));
    for (const std::string& target : wiki_links(*note.body)) {
        const auto found = aliases.find(util::to_lower(target));
        const std::string& dst = found == aliases.end() ? target : found->second;
        TRY_VOID(run(conn, "INSERT OR IGNORE INTO links (src, dst) VALUES (?, ?)", {note.path, dst}));
    }
    // `path` is not indexed, so this scans the whole table: only a note
    // stored before can have a row (its notes row and full-text row are
    // written together).
    if (known) TRY_VOID(run(conn, "DELETE FROM notes_fts WHERE path = ?", {note.path}));
    return run(conn, "INSERT INTO notes_fts (path, title, body) VALUES (?, ?, ?)",
               {note.path, note.title, *note.body});
}

// Runs `work` under a savepoint, undoing only its own writes when it fails.
template <typename F>
Result<void> in_savepoint(sqlite::Connection& conn, F&& work) {
    TRY_VOID(conn.exec("SAVEPOINT note"));
    auto done = work();
    if (!done) (void)conn.exec("ROLLBACK TO note");
    (void)conn.exec("RELEASE note");
    return done;
}

// Whether any note was written or removed.
Result<bool> store_changes(sqlite::Connection& conn, const std::vector<ScannedNote>& notes,
                           const KnownHashes& known) {
    std::unordered_set<std::string_view> seen;
    bool writes = false;
    for (const ScannedNote& note : notes) {
        seen.insert(note.path);
        writes = writes || note.body.has_value();
    }
    std::vector<std::string_view> vanished;
    for (const auto& [path, hash] : known)
        if (!seen.contains(path)) vanished.push_back(path);
    // An unchanged vault opens no transaction, so its file is not touched.
    if (!writes && vanished.empty()) return false;

    const LinkAliases aliases = link_aliases(notes);
    std::optional<sqlite::Transaction> tx;
    tx.emplace(TRY(sqlite::Transaction::begin(conn)));
    std::optional<CoreError> failed;
    std::size_t in_tx = 0;
    for (const ScannedNote& note : notes) {
        if (!note.body) continue;
        // Committed in slices: one huge transaction spills SQLite's page
        // cache again and again, each spill syncing the journal.
        if (++in_tx > kNotesPerCommit) {
            TRY_VOID(tx->commit());
            tx.reset();
            tx.emplace(TRY(sqlite::Transaction::begin(conn)));
            in_tx = 1;
        }
        bool upserted = false;
        auto stored = in_savepoint(conn, [&]() -> Result<void> {
            TRY_VOID(run(conn, kUpsert, {note.path, note.title, *note.body, note.hash, note.modified}));
            upserted = true;
            return store_derived(conn, note, aliases, known.contains(note.path));
        });
        if (!stored && !upserted) {
            failed = stored.error();
            break;
        }
    }
    if (!failed)
        for (std::string_view path : vanished)
            (void)in_savepoint(conn, [&]() -> Result<void> {
                TRY_VOID(run(conn, "DELETE FROM notes WHERE path = ?", {path}));
                TRY_VOID(run(conn, "DELETE FROM notes_fts WHERE path = ?", {path}));
                return run(conn, "DELETE FROM links WHERE src = ?", {path});
            });
    TRY_VOID(tx->commit());
    if (failed) return std::unexpected(*failed);
    return true;
}

struct ToEmbed {
    std::string path;
    std::string text;
    std::string hash;
};

Result<std::vector<ToEmbed>> rows_to_embed(sqlite::Connection& conn) {
    auto stmt = TRY(conn.prepare(
        "SELECT path, title, body, hash FROM notes WHERE embedded IS NULL OR embedded != hash LIMIT ?"));
    TRY_VOID(stmt.bind(1, kEmbedPerRefresh));
    std::vector<ToEmbed> rows;
    while (TRY(stmt.step())) {
        ToEmbed row;
        row.path = stmt.column_text(0);
        row.text.append(stmt.column_text(1)).append("\n").append(stmt.column_text(2));
        row.hash = stmt.column_text(3);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Notes embedded; none when no note was waiting, so the count of those still
// waiting, a second scan of every body, can be skipped.
Result<std::optional<std::uint64_t>> embed_rows(sqlite::Connection& conn, const SyncModel& with) {
    const auto rows = TRY(rows_to_embed(conn));
    if (rows.empty()) return std::nullopt;
    EmbeddingModel& model = with.model ? *with.model : embedding_model();
    // Only the refresh downloads the model; a SQL `embed` never does.
    if (!model.ready()) {
        auto got = model.fetch(with.progress, with.hub ? *with.hub : model_hub_url());
        if (with.fetched) with.fetched(got ? std::nullopt : std::optional<CoreError>(got.error()));
        TRY_VOID(got);
    }
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const ToEmbed& row : rows) texts.push_back(prepare_text(row.text, kPassagePrefix));
    const auto vectors = TRY(model.embed_batch(texts));
    if (vectors.size() != rows.size())
        return std::unexpected(
            CoreError::config("embedding: the model answered the wrong number of vectors"));

    auto tx = TRY(sqlite::Transaction::begin(conn));
    std::optional<CoreError> failed;
    for (std::size_t i = 0; i < rows.size() && !failed; ++i) {
        auto stmt = conn.prepare_cached("UPDATE notes SET embedding = ?, embedded = ? WHERE path = ?");
        if (!stmt) {
            failed = stmt.error();
            break;
        }
        auto done = [&]() -> Result<void> {
            TRY_VOID(stmt->bind_blob(1, vector_bytes(vectors[i])));
            TRY_VOID(stmt->bind(2, std::string_view(rows[i].hash)));
            TRY_VOID(stmt->bind(3, std::string_view(rows[i].path)));
            return stmt->run();
        }();
        if (!done) failed = done.error();
    }
    // Vectors stored before a failed UPDATE are kept.
    TRY_VOID(tx.commit());
    if (failed) return std::unexpected(*failed);
    return rows.size();
}

Result<std::uint64_t> pending_count(sqlite::Connection& conn) {
    auto stmt = TRY(conn.prepare("SELECT count(*) FROM notes WHERE embedded IS NULL OR embedded != hash"));
    if (!TRY(stmt.step())) return 0;
    return static_cast<std::uint64_t>(stmt.column_int64(0));
}

}  // namespace

std::optional<std::string> missing_vault_text(const std::filesystem::path& vault) {
    struct stat st {};
    if (::stat(vault.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return util::from_utf8_lossy(vault.native()) + ": the folder is missing; its index is kept.";
}

Result<SyncReport> sync_vault(NotesDb& db, const SyncModel& model, async::Runtime* runtime) {
    const Known known = TRY(known_hashes(db.conn));
    if (auto missing = missing_vault_text(db.vault)) return std::unexpected(CoreError::config(*missing));
    std::vector<ScannedNote> notes;
    try {
        notes = walk_vault(db.vault, known.hashes, runtime);
    } catch (const std::exception& e) {
        return std::unexpected(CoreError::config(std::string("the vault walk failed: ") + e.what()));
    }
    const bool changed = TRY(store_changes(db.conn, notes, known.hashes));

    SyncReport report;
    report.notes = notes.size();
    // Nothing written and nothing waiting: the scan for notes to embed
    // would find none.
    std::optional<std::uint64_t> embedded;
    if (changed || known.waiting) embedded = TRY(embed_rows(db.conn, model));
    report.embedded = embedded.value_or(0);
    if (embedded) report.pending = TRY(pending_count(db.conn));
    EmbeddingModel& used = model.model ? *model.model : embedding_model();
    report.model_ready = used.ready();
    return report;
}

}  // namespace trelvin::notes
