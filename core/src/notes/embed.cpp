/*
 * Turns texts into vectors by way of a tokenizer and an engine that are loaded together and
 * installed as one shared instance. Loading and fetching each go through a flight, in which one
 * caller does the work and those arriving meanwhile take its outcome; a fetch ends by entering the
 * load flight. Embedding first makes sure of the instance, then holds that instance's run lock
 * while it encodes and runs the texts batch by batch. The free functions at the end put the right
 * prefix on the text and use the process-wide model.
 */
#include "notes/embed.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <utility>

#include "error/try.hpp"
#include "notes/tokenizer.hpp"
#include "util/chars.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;

// <pad> of the model's vocabulary; what stands there is masked out anyway.
constexpr std::int64_t kPadId = 1;

// Callers put their own words in front and wrap the result in a new config error, so a config
// error gives its text() here and other kinds their message().
std::string inner_text(const CoreError& e) {
    return e.kind() == CoreError::Kind::Config ? e.text() : e.message();
}

CoreError load_error(const CoreError& e) {
    return CoreError::config("loading the embedding model: " + inner_text(e));
}

}  // namespace

struct EmbeddingModel::Loaded {
    std::shared_ptr<const Tokenizer> tokenizer;
    std::unique_ptr<Engine> engine;
    // Inference runs one call at a time; an exception on the way out
    // releases it like any return.
    std::mutex run_mutex;
};

std::string prepare_text(std::string_view text, std::string_view prefix) {
    // The cut comes before the prefix, so the prefix is never lost and the result can exceed the
    // limit by its length: 4000 bytes of text after "query: " make 4007.
    if (text.size() > kMaxEmbedTextBytes)
        text = text.substr(0, util::floor_char_boundary(text, kMaxEmbedTextBytes));
    std::string out;
    out.reserve(prefix.size() + text.size());
    out.append(prefix).append(text);
    return out;
}

EmbeddingModel::EmbeddingModel(ModelSource source, fs::path folder)
    : source_(std::move(source)), folder_(std::move(folder)) {}
EmbeddingModel::~EmbeddingModel() = default;

fs::path EmbeddingModel::folder() const { return folder_.empty() ? model_folder(source_) : folder_; }

bool EmbeddingModel::ready() const {
    std::lock_guard lock(instance_mutex_);
    return instance_ != nullptr;
}

bool EmbeddingModel::files_present() const {
    const fs::path dir = folder();
    for (const ModelFile& f : source_.files) {
        std::error_code ec;
        // With the error code overload, a file system error counts as a missing file instead of
        // throwing.
        if (!fs::is_regular_file(dir / f.name, ec)) return false;
    }
    return true;
}

template <typename F>
Result<void> EmbeddingModel::single_flight(Flight& flight, F&& work) {
    std::unique_lock lock(flight_mutex_);
    if (flight.running) {
        // The first caller's outcome; its own waits are all bounded.
        const std::uint64_t round = flight.round;
        // The wait is on the round, not on `running`, because a new flight may have started before
        // this thread wakes. A caller that saw round 3 leaves once finish has made it 4.
        flight_done_.wait(lock, [&] { return flight.round != round; });
        return *flight.outcome;
    }
    flight.running = true;
    // The work must run unlocked: a fetch calls load(), which locks flight_mutex_ again through
    // its own flight.
    lock.unlock();
    auto finish = [&](Result<void> outcome) {
        std::lock_guard relock(flight_mutex_);
        flight.running = false;
        ++flight.round;
        flight.outcome = std::move(outcome);
        // Both flights share this condition variable, so everyone is woken and each waiter checks
        // the round of its own flight.
        flight_done_.notify_all();
    };
    try {
        Result<void> outcome = work();
        finish(outcome);
        return outcome;
    } catch (...) {
        // Waiters get this error while the first caller gets the exception itself. Without the
        // finish, `running` would stay true and later callers would wait forever.
        finish(std::unexpected(
            CoreError::config("loading the embedding model: the loader stopped on an exception")));
        throw;
    }
}

Result<void> EmbeddingModel::load_files() {
    const fs::path dir = folder();
    {
        // The lock covers the check alone; the slow loading below runs without it.
        std::lock_guard files(files_mutex_);
        TRY_VOID(check_model_files(dir, source_));
    }
    auto loaded = std::make_shared<Loaded>();
    loaded->tokenizer = TRY(load_tokenizer(dir / "tokenizer.json"));
    loaded->engine = TRY(open_engine(dir / "onnx" / "model.onnx"));
    std::lock_guard lock(instance_mutex_);
    // Another call may have installed one meanwhile: that one stays.
    if (!instance_) instance_ = std::move(loaded);
    return {};
}

Result<void> EmbeddingModel::load() {
    if (ready()) return {};
    return single_flight(load_flight_, [&]() -> Result<void> {
        // Another flight may have ended between the check above and the start of this one.
        if (ready()) return {};
        auto loaded = load_files();
        if (!loaded) return std::unexpected(load_error(loaded.error()));
        return {};
    });
}

Result<void> EmbeddingModel::fetch(const ProgressFn& progress, const std::string& hub) {
    if (ready()) return {};
    return single_flight(fetch_flight_, [&]() -> Result<void> {
        if (ready()) return {};
        {
            std::lock_guard files(files_mutex_);
            auto fetched = fetch_model_files(folder(), source_, hub, progress);
            if (!fetched) return std::unexpected(load_error(fetched.error()));
        }
        // The block above has to end first, since load() may take files_mutex_ on this same
        // thread.
        return load();
    });
}

Result<std::vector<Embedding>> EmbeddingModel::embed_batch(const std::vector<std::string>& texts) {
    if (texts.empty()) return std::vector<Embedding>{};
    TRY_VOID(load());
    std::shared_ptr<Loaded> model;
    {
        std::lock_guard lock(instance_mutex_);
        // After a successful load() the instance is set, and nothing clears it later. Copying the
        // pointer frees instance_mutex_ at once, so ready() does not wait for inference.
        model = instance_;
    }
    std::lock_guard run(model->run_mutex);
    std::vector<Embedding> out;
    out.reserve(texts.size());
    for (std::size_t at = 0; at < texts.size(); at += kEmbedBatchSize) {
        // 40 texts run as batches of 16, 16 and 8, and the vectors are appended in the order of
        // the texts.
        const std::size_t end = std::min(texts.size(), at + kEmbedBatchSize);
        std::vector<std::vector<std::int64_t>> ids;
        ids.reserve(end - at);
        for (std::size_t i = at; i < end; ++i) ids.push_back(model->tokenizer->encode(texts[i]));
        auto vectors = model->engine->embed_ids(ids, kPadId);
        if (!vectors) return std::unexpected(CoreError::config("embedding: " + inner_text(vectors.error())));
        for (auto& v : *vectors) out.push_back(std::move(v));
    }
    return out;
}

EmbeddingModel& embedding_model() {
    // Never destroyed: the engine's library keeps threads and statics of its
    // own that must not see its session released during the process's exit.
    static EmbeddingModel* model = new EmbeddingModel(e5_small_source());
    return *model;
}

Result<std::vector<Embedding>> embed_batch(const std::vector<std::string>& texts) {
    return embedding_model().embed_batch(texts);
}

Result<Embedding> embed_query(std::string_view text) {
    auto vectors = TRY(embed_batch({prepare_text(text, kQueryPrefix)}));
    // One text gives one vector, so front() exists whenever the call succeeded.
    return std::move(vectors.front());
}

Result<std::vector<Embedding>> embed_passages(const std::vector<std::string>& texts) {
    std::vector<std::string> prepared;
    prepared.reserve(texts.size());
    for (const auto& t : texts) prepared.push_back(prepare_text(t, kPassagePrefix));
    return embed_batch(prepared);
}

bool embedding_model_ready() { return embedding_model().ready(); }

Result<void> load_embedding_model() { return embedding_model().load(); }

Result<void> fetch_embedding_model(const ProgressFn& progress) {
    return embedding_model().fetch(progress, model_hub_url());
}

}  // namespace trelvin::notes
