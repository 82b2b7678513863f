#pragma once
// The embedded front-end: every file of the built front-end as one brotli
// stream, found by key ("/index.html", "/assets/<stem>-<hash>.<ext>") through
// a perfect hash, with the content-security hash of every script.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/phf.hpp"

namespace trelvin::desktop {

// Positions in the blob, where each key is followed by its compressed bytes.
struct AssetEntry {
    std::uint32_t key_offset;
    std::uint32_t key_length;
    std::uint32_t data_offset;
    std::uint32_t data_length;
};

struct PageHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;  // of the page's own inline scripts
};

// Read-only tables, as the generated source (or a test) lays them out.
struct AssetTableData {
    std::span<const unsigned char> blob{};
    std::span<const AssetEntry> entries{};  // table order
    phf::IndexView index{};
    std::span<const std::string_view> script_hashes{};  // sorted, one per script
    std::span<const PageHashes> pages{};
    phf::IndexView page_index{};
};

class AssetTable {
public:
    explicit AssetTable(const AssetTableData& data) : data_(data) {}

    // The decompressed bytes, or none when the key is absent or its stream
    // does not decompress. Decompresses anew on every call.
    std::optional<std::string> get_asset(std::string_view key) const;

    struct Listed {
        std::string_view key;
        std::span<const unsigned char> compressed;
    };
    // Every entry in table order.
    std::vector<Listed> list() const;
    std::size_t size() const { return data_.entries.size(); }

    // The script hashes, then the page's own ones; the source form of the
    // policy ("'sha256-…'").
    std::vector<std::string> csp_hashes(std::string_view page_key) const;

    bool contains(std::string_view key) const { return find(key).has_value(); }

private:
    std::optional<std::size_t> find(std::string_view key) const;
    std::string_view key_of(const AssetEntry& e) const;

    AssetTableData data_;
};

// One complete brotli stream to bytes; none when it is not exactly one valid
// stream. The output buffer starts at the compressed size.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

// The table compiled into this program.
const AssetTable& embedded_assets();

}  // namespace trelvin::desktop
