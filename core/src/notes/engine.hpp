#pragma once
// The engine that runs the embedding model: ONNX Runtime's CPU library,
// opened with dlopen at the first use (a missing library is a load error and
// the program runs on), and one session of the model file. It turns batches
// of token ids into pooled, normalised vectors.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace trelvin::notes {

// Floats in every vector the notes keep.
inline constexpr std::size_t kEmbeddingDimensions = 384;

// Where the library is looked for: TRELVIN_ONNXRUNTIME_LIBRARY when set, else
// the copy the build was set up with.
std::filesystem::path onnxruntime_library_path();

// Mean of `hidden` ([rows, tokens, dims], row-major) over the tokens whose
// mask is set, then divided by its length plus 1e-12, all in 32-bit floats.
// A row with no tokens, or whose mean is zero, gives zeros.
std::vector<std::vector<float>> pool_and_normalise(std::span<const float> hidden,
                                                   std::span<const std::int64_t> mask, std::size_t rows,
                                                   std::size_t tokens, std::size_t dims);

class Engine {
public:
    struct Impl;
    explicit Engine(std::unique_ptr<Impl> impl);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // One vector of kEmbeddingDimensions floats per id list, in order. The
    // lists run in one model call, the shorter ones padded with `pad_id`
    // under a cleared mask. The model's inputs are filled by name
    // (input_ids, attention_mask, and token_type_ids as zeros when the model
    // declares it); its output last_hidden_state must be [rows, tokens, 384].
    // Engine failures are config errors with the engine's own text.
    Result<std::vector<std::vector<float>>> embed_ids(const std::vector<std::vector<std::int64_t>>& batch,
                                                      std::int64_t pad_id = 1) const;

    // The model's input names, in its order.
    const std::vector<std::string>& input_names() const;

private:
    std::unique_ptr<Impl> impl_;
};

// Opens the library (once per process; a failure is tried again next time)
// and a session of the model file on the CPU with the engine's defaults.
Result<std::unique_ptr<Engine>> open_engine(const std::filesystem::path& model_file);

}  // namespace trelvin::notes
