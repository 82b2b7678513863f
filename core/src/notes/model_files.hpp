#pragma once
// The embedding model's files in the data folder's `models`: fetched once
// from the model hub at a pinned revision, each through a temporary sibling
// renamed when complete, and checked on every load against a digest: the
// table of known digests where it has one, else the manifest that the first
// complete download (or the first load of files placed by hand) recorded
// beside the files. A file that does not match is deleted, so the next fetch
// brings it again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace trelvin::notes {

struct ModelFile {
    std::string name;          // its path in the repository, "onnx/model.onnx"
    std::string known_sha256;  // empty where the table has none
};

struct ModelSource {
    std::string repository;  // "intfloat/multilingual-e5-small"
    std::string revision;
    std::vector<ModelFile> files;
};

// The notes' model: multilingual E5 small, its ONNX weights as published and
// its tokenizer files.
const ModelSource& e5_small_source();

// The manifest's name inside a model's folder.
inline constexpr std::string_view kManifestName = "manifest.json";

// <data>/models/<repository, "/" as "--">.
std::filesystem::path model_folder(const ModelSource& source);

// TRELVIN_MODEL_HUB when set, else the public hub; no trailing "/".
std::string model_hub_url();

struct FetchProgress {
    std::string_view file;
    std::uint64_t received = 0;
    std::uint64_t total = 0;  // the declared length; 0 when none was
};
using ProgressFn = std::function<void(const FetchProgress&)>;

// Checks that every file is in `folder` and matches its digest, recording
// the digests of files the manifest does not know yet. Touches no network.
Result<void> check_model_files(const std::filesystem::path& folder, const ModelSource& source);

// Downloads each missing file from `hub`, then checks them all as above.
// Progress is reported as each file's bytes arrive. Every wait is bounded:
// the connection, and a transfer that stays slower than a trickle.
Result<void> fetch_model_files(const std::filesystem::path& folder, const ModelSource& source,
                               const std::string& hub, const ProgressFn& progress);

}  // namespace trelvin::notes
