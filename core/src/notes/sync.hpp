#pragma once
// Bringing a vault's index up to date: store new and changed files with
// their links and full-text rows, drop the vanished ones, embed a bounded
// batch of the notes whose vector is missing or stale.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "notes/embed.hpp"
#include "notes/notes_db.hpp"

namespace trelvin::async {
class Runtime;
}

namespace trelvin::notes {

// The most notes one refresh embeds, so one refresh holds the lock briefly.
inline constexpr std::int64_t kEmbedPerRefresh = 64;

struct SyncReport {
    std::uint64_t notes = 0;     // files the walk listed
    std::uint64_t embedded = 0;  // vectors stored by this call
    std::uint64_t pending = 0;   // rows still waiting for one
    bool model_ready = false;
};

// The model a refresh embeds with: the process-wide one unless a test puts
// its own, and where its missing files come from.
struct SyncModel {
    EmbeddingModel* model = nullptr;  // nullptr: embedding_model()
    std::optional<std::string> hub;   // none: model_hub_url()
    ProgressFn progress;              // the fetch's progress, when it downloads
    // After each fetch the refresh ran: none, or why it failed.
    std::function<void(const std::optional<CoreError>&)> fetched;
};

// "<vault>: the folder is missing; its index is kept." when the vault is no
// folder: an unmounted drive must not erase its index.
std::optional<std::string> missing_vault_text(const std::filesystem::path& vault);

// Blocks (the walk, the model, SQLite's busy wait): run it on the blocking
// pool, one at a time in the process. New and changed notes are stored in
// one transaction, each under a savepoint: a note whose links or full-text
// row fail keeps its old hash, so the next refresh tries it again. A failed
// upsert fails the refresh, keeping the notes stored before it; a model that
// cannot be fetched or loaded fails it after the notes are stored. With a
// runtime, the vault's files are read on its walk pool as well.
Result<SyncReport> sync_vault(NotesDb& db, const SyncModel& model = {}, async::Runtime* runtime = nullptr);

}  // namespace trelvin::notes
