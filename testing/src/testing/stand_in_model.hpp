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

}  // namespace trelvin::testing
