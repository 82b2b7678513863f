#pragma once
// Packs the built front-end into the embedded asset table: each file as one
// brotli stream stored right after its key, a perfect-hash index over the
// keys, and the content-security hash of every script. Run by the build's
// asset packer, and by tests that want a table of their own.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assets/phf.hpp"
#include "assets/table.hpp"

namespace trelvin::desktop {

struct SourceAsset {
    std::string key;    // "/" and the path inside the front-end folder
    std::string bytes;  // uncompressed
};

struct PackedPage {
    std::string key;
    std::vector<std::string> hashes;
};

struct PackedAssets {
    std::string blob;
    std::vector<AssetEntry> entries;  // sorted by key
    phf::Index index;
    std::vector<std::string> script_hashes;  // sorted byte-wise
    std::vector<PackedPage> pages;           // sorted by key
    phf::Index page_index;

    // Views for an AssetTable over this object; valid while it is neither
    // moved nor changed.
    AssetTableData view();

private:
    std::vector<std::string_view> hash_views_;
    std::vector<std::vector<std::string_view>> page_hash_views_;
    std::vector<PageHashes> page_views_;
};

// Every regular file below `dist`, keyed "/" + its path with "/" between folders.
std::vector<SourceAsset> read_front_end(const std::filesystem::path& dist);

// quality and window are brotli's (0..11, 10..24). Fails on duplicate keys
// or a table too large for 32-bit offsets.
std::expected<PackedAssets, std::string> pack_assets(std::vector<SourceAsset> files, int quality = 11,
                                                     int window = 22);

// "'sha256-" + standard Base64 of the SHA-256 of `bytes` + "'".
std::string csp_hash(std::string_view bytes);

// The hashes of the inline scripts (<script> elements without src) of a page.
std::vector<std::string> inline_script_hashes(std::string_view html);

bool is_script_key(std::string_view key);
bool is_page_key(std::string_view key);

}  // namespace trelvin::desktop
