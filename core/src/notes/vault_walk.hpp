#pragma once
// The files of a notes vault that the index can hold, each with its title,
// change hash, modification time and, when new or changed, its text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "notes/doc_kind.hpp"
#include "util/fnv1a.hpp"

namespace trelvin::async {
class Runtime;
}

namespace trelvin::notes {

inline constexpr std::size_t kMaxWalkDepth = 8;
// Threads reading a vault at once, the caller's included.
inline constexpr unsigned kMaxWalkThreads = 8;

struct ScannedNote {
    // Relative to the vault, "/"-separated, invalid UTF-8 as U+FFFD.
    std::string path;
    std::string title;
    std::string hash;
    // Whole seconds since 1970 in decimal; empty when unknown.
    std::string modified;
    // Only for a file that is new or changed against the known hashes.
    std::optional<std::string> body;
    bool operator==(const ScannedNote&) const = default;
};

// Note path to the hash stored for it at the last indexing.
using KnownHashes = std::unordered_map<std::string, std::string>;

// The change hash: FNV-1a 64 of the contents for Text, else
// "pdf2-<size>-<modified>" (for every kind that is not text).
std::string file_hash(DocKind kind, std::string_view contents, std::uint64_t size, std::string_view modified);

// The title from the first line beginning "# ", else from the file name.
std::string note_title(std::string_view path, const std::optional<std::string>& body);

// Sorted by path, bytewise. Never fails: what cannot be read is left out (a
// Text note, a text note over kMaxTextFileBytes, one that is not UTF-8) or
// listed with an empty body (other kinds). Blocks: run it on the blocking pool.
// With a runtime, files are read on its walk pool as well.
std::vector<ScannedNote> walk_vault(const std::filesystem::path& vault, const KnownHashes& known,
                                    async::Runtime* runtime = nullptr);

}  // namespace trelvin::notes
