#include "notes/notes_index.hpp"

#include <boost/asio/post.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "error/try.hpp"
#include "notes/graph.hpp"
#include "notes/links.hpp"
#include "notes/notes_db.hpp"
#include "notes/search.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::notes {
namespace {

namespace core_notes = trelvin::notes;

// Sums the files' figures so the window shows one bar; sends at most one
// event per MiB, and every file's end.
class ModelProgress {
public:
    explicit ModelProgress(std::shared_ptr<events::EventSink> events) : events_(std::move(events)) {}

    void on_progress(const core_notes::FetchProgress& p) {
        std::lock_guard lock(mutex_);
        auto& [received, total] = files_[std::string(p.file)];
        received = p.received;
        total = p.total;
        std::uint64_t all_received = 0, all_total = 0;
        for (const auto& [name, figures] : files_) {
            all_received += figures.first;
            all_total += figures.second;
        }
        const bool file_done = p.total != 0 && p.received >= p.total;
        if (!file_done && all_received < sent_ + kStep) return;
        sent_ = all_received;
        emit(all_received, all_total, false, nullptr);
    }

    void on_fetched(const std::optional<CoreError>& error) {
        std::lock_guard lock(mutex_);
        std::uint64_t all_received = 0, all_total = 0;
        for (const auto& [name, figures] : files_) {
            all_received += figures.first;
            all_total += figures.second;
        }
        emit(all_received, all_total, true,
             error ? json::ordered_json(error->message()) : json::ordered_json(nullptr));
    }

private:
    static constexpr std::uint64_t kStep = 1 << 20;

    void emit(std::uint64_t received, std::uint64_t total, bool done, json::ordered_json error) {
        if (!events_) return;
        json::ordered_json payload;
        payload["received"] = received;
        payload["total"] = total;
        payload["done"] = done;
        payload["error"] = std::move(error);
        events_->emit(std::string(kNotesModelEvent), payload);
    }

    std::shared_ptr<events::EventSink> events_;
    std::mutex mutex_;  // callbacks come from the fetching thread; taken alone
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> files_;
    std::uint64_t sent_ = 0;
};

json::ordered_json report_value(const core_notes::SyncReport& r) {
    json::ordered_json out;
    out["notes"] = r.notes;
    out["embedded"] = r.embedded;
    out["pending"] = r.pending;
    out["model_ready"] = r.model_ready;
    return out;
}

json::ordered_json links_value(const core_notes::NoteLinks& l) {
    json::ordered_json out;
    out["out"] = l.out;
    out["back"] = l.back;
    out["similar"] = json::ordered_json::array();
    for (const auto& s : l.similar) {
        json::ordered_json one;
        one["path"] = s.path;
        one["score"] = s.score;
        out["similar"].push_back(std::move(one));
    }
    out["mentions"] = l.mentions;
    return out;
}

json::ordered_json graph_value(const core_notes::NoteGraph& g) {
    json::ordered_json out;
    out["nodes"] = json::ordered_json::array();
    for (const auto& n : g.nodes) {
        json::ordered_json one;
        one["path"] = n.path;
        one["title"] = n.title;
        out["nodes"].push_back(std::move(one));
    }
    out["edges"] = json::ordered_json::array();
    for (const auto& e : g.edges) {
        json::ordered_json one;
        one["a"] = e.a;
        one["b"] = e.b;
        one["kind"] = e.kind == core_notes::EdgeKind::Link ? "link" : "near";
        one["w"] = e.w;
        out["edges"].push_back(std::move(one));
    }
    return out;
}

// The models whose files a background download is bringing.
std::mutex g_fetching_mutex;
std::set<const core_notes::EmbeddingModel*> g_fetching;

// Starts the download of a model whose files are missing, unless one of
// ours is already on its way; the model's own single flight joins it to a
// refresh's.
void fetch_in_background(async::Runtime& runtime, const core_notes::SyncModel& with,
                         std::shared_ptr<events::EventSink> events) {
    core_notes::EmbeddingModel& model = with.model ? *with.model : core_notes::embedding_model();
    if (model.ready() || model.files_present()) return;
    {
        std::lock_guard lock(g_fetching_mutex);
        if (!g_fetching.insert(&model).second) return;
    }
    auto progress = std::make_shared<ModelProgress>(std::move(events));
    std::string hub = with.hub ? *with.hub : core_notes::model_hub_url();
    boost::asio::post(runtime.blocking_executor(), [&model, progress, hub = std::move(hub)] {
        std::optional<CoreError> failed;
        try {
            auto got = model.fetch(
                [progress](const core_notes::FetchProgress& p) { progress->on_progress(p); }, hub);
            if (!got) failed = got.error();
        } catch (const std::exception& e) {
            failed = CoreError::config(std::string("loading the embedding model: ") + e.what());
        }
        progress->on_fetched(failed);
        std::lock_guard lock(g_fetching_mutex);
        g_fetching.erase(&model);
    });
}

// Indexes kept open between the reads of the notes pane (made for speed: a
// search for a word in no note spent six of its seven parts opening the
// file and running the schema). A kept connection is used only while the
// file at its path is the one it opened, so an index deleted or replaced is
// opened afresh; changes another connection writes in place, a refresh's,
// SQLite shows it as for any connection. A read that fails lets its
// connection go.
class KeptIndexes {
public:
    struct Kept {
        std::filesystem::path file;
        dev_t dev = 0;
        ino_t ino = 0;
        core_notes::NotesDb db;
    };

    // A kept connection to the vault's index, else one opened as every
    // notes operation opens it. Blocks: on the blocking pool only.
    Result<Kept> take(const std::string& vault) {
        const std::filesystem::path file = core_notes::notes_db_file(vault);
        struct stat st {};
        const bool there = ::stat(file.c_str(), &st) == 0;
        std::optional<Kept> found;  // closed outside the lock when stale
        {
            std::lock_guard hold(mutex_);
            auto it = std::find_if(idle_.begin(), idle_.end(), [&](const Kept& k) { return k.file == file; });
            if (it != idle_.end()) {
                found = std::move(*it);
                idle_.erase(it);
            }
        }
        if (found && there && found->dev == st.st_dev && found->ino == st.st_ino && found->db.vault == vault)
            return std::move(*found);
        found.reset();
        auto db = TRY(core_notes::open_notes_db(vault));
        Kept kept{.file = file, .dev = 0, .ino = 0, .db = std::move(db)};
        if (::stat(file.c_str(), &st) == 0) {
            kept.dev = st.st_dev;
            kept.ino = st.st_ino;
        }
        return kept;
    }

    // Keeps one idle connection for each of a few files, the latest used.
    void give_back(Kept kept) {
        std::optional<Kept> dropped;
        std::lock_guard hold(mutex_);
        for (const Kept& idle : idle_)
            if (idle.file == kept.file) return;  // one is kept already; this one closes
        idle_.push_front(std::move(kept));
        if (idle_.size() > kMaxKept) {
            dropped = std::move(idle_.back());
            idle_.pop_back();
        }
    }

private:
    static constexpr std::size_t kMaxKept = 4;
    std::mutex mutex_;  // taken alone, never across a wait
    std::list<Kept> idle_;
};

KeptIndexes& kept_indexes() {
    // Never destroyed: a read abandoned at quit may still give one back.
    static KeptIndexes* kept = new KeptIndexes();
    return *kept;
}

// `read` on a kept index of the vault; the connection is kept for the next
// read only when this one went through.
template <typename F>
NoteAnswer with_index(const std::string& vault, F read) {
    auto kept = kept_indexes().take(vault);
    if (!kept) return std::unexpected(kept.error().message());
    NoteAnswer answer = read(kept->db);
    if (answer) kept_indexes().give_back(std::move(*kept));
    return answer;
}

}  // namespace

NoteAnswer notes_db_path(std::string_view vault) {
    const std::filesystem::path file = trelvin::notes::notes_db_file(std::string(vault));
    auto db = trelvin::notes::open_notes_db(std::string(vault));
    if (!db) return std::unexpected(db.error().message());
    return json::ordered_json(util::from_utf8_lossy(file.native()));
}

async::Mutex& refresh_lock() {
    // Never destroyed: a refresh abandoned at quit may still hold it.
    static async::Mutex* lock = new async::Mutex();
    return *lock;
}

boost::asio::awaitable<NoteAnswer> refresh_vault(async::Runtime& runtime, std::string vault,
                                                 std::shared_ptr<events::EventSink> events,
                                                 core_notes::SyncModel model) {
    auto guard = co_await refresh_lock().lock();
    auto progress = std::make_shared<ModelProgress>(std::move(events));
    model.progress = [progress](const core_notes::FetchProgress& p) { progress->on_progress(p); };
    model.fetched = [progress](const std::optional<CoreError>& e) { progress->on_fetched(e); };
    auto job = [vault = std::move(vault), model = std::move(model), &runtime]() -> NoteAnswer {
        // A missing folder (an unmounted drive) is no empty vault: its index stays.
        if (auto missing = core_notes::missing_vault_text(vault)) return std::unexpected(*missing);
        auto db = core_notes::open_notes_db(vault);
        if (!db) return std::unexpected(db.error().message());
        auto report = core_notes::sync_vault(*db, model, &runtime);
        if (!report) return std::unexpected(report.error().message());
        return report_value(*report);
    };
    NoteAnswer answer = co_await runtime.run_blocking(std::move(job));
    co_return answer;
}

boost::asio::awaitable<NoteAnswer> search_vault(async::Runtime& runtime, std::string vault,
                                                std::string query) {
    auto job = [vault = std::move(vault), query = std::move(query)]() -> NoteAnswer {
        return with_index(vault, [&](core_notes::NotesDb& db) -> NoteAnswer {
            auto hits = core_notes::search_notes(db, query);
            if (!hits) return std::unexpected(hits.error().message());
            auto out = json::ordered_json::array();
            for (auto& h : *hits) {
                json::ordered_json one;
                one["path"] = std::move(h.path);
                one["snippet"] = std::move(h.snippet);
                out.push_back(std::move(one));
            }
            return out;
        });
    };
    NoteAnswer answer = co_await runtime.run_blocking(std::move(job));
    co_return answer;
}

boost::asio::awaitable<NoteAnswer> links_of_note(async::Runtime& runtime, std::string vault, std::string path,
                                                 std::shared_ptr<events::EventSink> events,
                                                 core_notes::SyncModel model) {
    fetch_in_background(runtime, model, std::move(events));
    auto job = [vault = std::move(vault), path = std::move(path)]() -> NoteAnswer {
        return with_index(vault, [&](core_notes::NotesDb& db) -> NoteAnswer {
            auto links = core_notes::note_links(db, path);
            if (!links) return std::unexpected(links.error().message());
            return links_value(*links);
        });
    };
    NoteAnswer answer = co_await runtime.run_blocking(std::move(job));
    co_return answer;
}

boost::asio::awaitable<NoteAnswer> graph_of_vault(async::Runtime& runtime, std::string vault,
                                                  std::optional<std::string> center,
                                                  std::optional<std::uint64_t> hops) {
    auto job = [&runtime, vault = std::move(vault), center = std::move(center), hops]() -> NoteAnswer {
        return with_index(vault, [&](core_notes::NotesDb& db) -> NoteAnswer {
            auto graph =
                core_notes::note_graph(db, center, hops.value_or(core_notes::kDefaultHops), &runtime);
            if (!graph) return std::unexpected(graph.error().message());
            return graph_value(*graph);
        });
    };
    NoteAnswer answer = co_await runtime.run_blocking(std::move(job));
    co_return answer;
}

}  // namespace trelvin::app::notes
