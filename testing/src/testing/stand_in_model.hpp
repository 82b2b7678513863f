#pragma once
// Small ONNX models with the embedding model's inputs and output, made by
// testing/notes/make_stand_in_model.py (numpy and Debian's python3-onnx), with
// the vectors numpy expects from them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace trelvin::testing {

using IdBatch = std::vector<std::vector<std::int64_t>>;

struct StandInModel {
    std::filesystem::path file;
    // Per batch given, one normalised vector per id list.
    std::vector<std::vector<std::vector<float>>> expected;
};

// kind: "plain", "token_types" or "mixing". Rows are padded with id 1.
Result<StandInModel> make_stand_in_model(const std::filesystem::path& file, const std::string& kind,
                                         const std::vector<IdBatch>& batches = {}, int vocab = 1000);

// The notes model's files in `folder` as the hub serves them: a stand-in
// model of `kind` and a small trained tokenizer.
Result<void> place_stand_in_model_files(const std::filesystem::path& folder,
                                        const std::string& kind = "mixing");

}  // namespace trelvin::testing
