#pragma once
// The notes' embedding model inside the process: one instance, loaded on
// first use and kept until the process ends, that turns texts into vectors
// of 384 floats. Everything here blocks the calling thread (loading,
// downloading, inference); asynchronous callers run it on the blocking pool.
//
// Two ways in: load_embedding_model uses only files already in the data
// folder's `models` (a SQL `embed` never downloads 470 MB), while
// fetch_embedding_model first downloads what is missing (the notes
// commands). Both are single-flight: a caller that comes while another loads
// or fetches waits for that one's outcome, and the next call after a failure
// tries again.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "notes/engine.hpp"
#include "notes/model_files.hpp"

namespace trelvin::notes {

// A longer text is cut to its longest prefix of at most this many bytes
// that ends on a character boundary, before its prefix is put in front.
inline constexpr std::size_t kMaxEmbedTextBytes = 4000;
inline constexpr std::size_t kEmbedBatchSize = 16;
inline constexpr std::string_view kQueryPrefix = "query: ";
inline constexpr std::string_view kPassagePrefix = "passage: ";

using Embedding = std::vector<float>;

// The text as it goes to the model: cut, then prefixed.
std::string prepare_text(std::string_view text, std::string_view prefix);

// One model's files, loader and loaded instance. The process has one, for
// the notes' model (the functions below); tests make their own.
class EmbeddingModel {
public:
    // `folder` empty: model_folder(source), found afresh at each load.
    explicit EmbeddingModel(ModelSource source, std::filesystem::path folder = {});
    ~EmbeddingModel();
    EmbeddingModel(const EmbeddingModel&) = delete;
    EmbeddingModel& operator=(const EmbeddingModel&) = delete;

    Result<void> load();
    Result<void> fetch(const ProgressFn& progress, const std::string& hub);
    bool ready() const;
    // Whether every file is in the folder; reads none and checks no digest.
    bool files_present() const;
    Result<std::vector<Embedding>> embed_batch(const std::vector<std::string>& texts);

    struct Loaded;

private:
    struct Flight {
        bool running = false;
        std::uint64_t round = 0;
        std::optional<Result<void>> outcome;
    };
    template <typename F>
    Result<void> single_flight(Flight& flight, F&& work);
    std::filesystem::path folder() const;
    Result<void> load_files();

    ModelSource source_;
    std::filesystem::path folder_;
    // Lock order: flight_mutex_ is never held while another is taken;
    // files_mutex_ before instance_mutex_; a loaded model's run lock alone.
    std::mutex flight_mutex_;  // guards both flights
    std::condition_variable flight_done_;
    Flight load_flight_;
    Flight fetch_flight_;
    std::mutex files_mutex_;             // one check or fetch of the folder at a time
    mutable std::mutex instance_mutex_;  // guards instance_
    std::shared_ptr<Loaded> instance_;
};

// The process-wide model of the notes.
EmbeddingModel& embedding_model();

// Vectors for the texts as given, in order, run 16 at a time under the
// model's lock. An empty list returns at once without loading. Loading
// failures are config errors "loading the embedding model: …", engine
// failures "embedding: …"; no partial result.
Result<std::vector<Embedding>> embed_batch(const std::vector<std::string>& texts);
// "query: " and the cut text.
Result<Embedding> embed_query(std::string_view text);
// "passage: " and each cut text.
Result<std::vector<Embedding>> embed_passages(const std::vector<std::string>& texts);
// Whether the process-wide model was loaded; never loads.
bool embedding_model_ready();

// Loads from the files present only; reaches no network.
Result<void> load_embedding_model();
// Downloads what is missing from the hub (model_hub_url()), then loads.
Result<void> fetch_embedding_model(const ProgressFn& progress = {});

}  // namespace trelvin::notes
