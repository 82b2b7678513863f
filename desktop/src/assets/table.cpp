/*
 * Reads assets back out of the packed table. A key goes through the perfect hash to an entry
 * number, the key stored there is compared, and only on a match is the entry's brotli stream cut
 * from the blob and decompressed. The hashes of a page are found the same way through a second
 * index.
 */
#include "assets/table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace trelvin::desktop {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    // Only a first guess, doubled as needed. The minimum of 64 matters for an empty stream, as
    // doubling zero would never make room.
    out.resize(std::max<std::size_t>(stream.size(), 64));
    std::size_t written = 0;
    const std::uint8_t* next_in = stream.data();
    std::size_t avail_in = stream.size();
    for (;;) {
        std::size_t avail_out = out.size() - written;
        // Taken anew in each round, because growing the string may move its buffer.
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        const auto result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder lowers avail_out by what it wrote, so this is the total output so far, not
        // that of one round.
        written = out.size() - avail_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Trailing bytes after the stream make it more than one asset.
                if (avail_in != 0) return std::nullopt;
                out.resize(written);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                out.resize(out.size() * 2);
                break;
            // The whole stream was handed over at once, so a wish for more input can never be met.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

std::string_view AssetTable::key_of(const AssetEntry& e) const {
    return {reinterpret_cast<const char*>(data_.blob.data()) + e.key_offset, e.key_length};
}

std::optional<std::size_t> AssetTable::find(std::string_view key) const {
    auto i = phf::probe(data_.index, key);
    // The probe yields a number for unknown keys too, so only the comparison with the stored key
    // tells a hit from a miss. The bound is checked first because key_of reads the entry.
    if (!i || *i >= data_.entries.size() || key_of(data_.entries[*i]) != key) return std::nullopt;
    return *i;
}

std::optional<std::string> AssetTable::get_asset(std::string_view key) const {
    auto i = find(key);
    if (!i) return std::nullopt;
    const auto& e = data_.entries[*i];
    return brotli_decompress(data_.blob.subspan(e.data_offset, e.data_length));
}

std::vector<AssetTable::Listed> AssetTable::list() const {
    std::vector<Listed> out;
    out.reserve(data_.entries.size());
    for (const auto& e : data_.entries)
        out.push_back({key_of(e), data_.blob.subspan(e.data_offset, e.data_length)});
    return out;
}

// The script hashes shared by all pages come first, then the page's own inline ones. A key that is
// not a page gets just the shared list.
std::vector<std::string> AssetTable::csp_hashes(std::string_view page_key) const {
    std::vector<std::string> out(data_.script_hashes.begin(), data_.script_hashes.end());
    if (auto i = phf::probe(data_.page_index, page_key);
        i && *i < data_.pages.size() && data_.pages[*i].key == page_key) {
        for (auto h : data_.pages[*i].hashes) out.emplace_back(h);
    }
    return out;
}

}  // namespace trelvin::desktop
