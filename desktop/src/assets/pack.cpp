/*
 * Builds the asset table from the front-end's files. read_front_end loads them under their keys;
 * pack_assets sorts them, appends each key and its compressed bytes to one blob, and records
 * offsets, script hashes and two perfect-hash indexes. PackedAssets::view then exposes the result
 * as views over the object's own storage. The number of an entry or page is its position in key
 * order, and the indexes yield those same numbers, so neither list may be reordered afterwards.
 */
#include "assets/pack.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "util/ascii.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"

namespace trelvin::desktop {
namespace {

std::string brotli_compress(std::string_view bytes, int quality, int window) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    if (out.empty()) out.resize(bytes.size() + 1024);  // the bound overflowed
    // Goes in as the room available and comes back as the bytes written, hence the resize at the
    // end.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// Finds src only as an attribute name: white space must stand before it, and an equals sign after
// it, with blanks allowed between. So data-src and srcset do not count, and a script carrying only
// those is still hashed as inline.
bool has_src_attribute(std::string_view tag) {
    for (std::size_t at = tag.find("src"); at != std::string_view::npos; at = tag.find("src", at + 1)) {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        std::size_t after = at + 3;
        while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after]))) ++after;
        if (after < tag.size() && tag[after] == '=') return true;
    }
    return false;
}

}  // namespace

bool is_script_key(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }
bool is_page_key(std::string_view key) { return key.ends_with(".html"); }

std::string csp_hash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    return "'sha256-" + util::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length)) +
           "'";
}

// Tags are located in a lower-cased copy, but the hash is taken from the original bytes at the
// same offsets, since a browser hashes the script text exactly as written. The copy must therefore
// keep the length of the page. With a tag's ">" at 7 and the closing tag at 11, the three bytes
// from 8 on are hashed.
std::vector<std::string> inline_script_hashes(std::string_view html) {
    const std::string folded = util::ascii_lower(html);
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = folded.find('>', at);
        // An unfinished tag or an unclosed script ends the scan; the hashes found before it are
        // kept.
        if (tag_end == std::string::npos) break;
        const std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) break;
        const std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
        if (!has_src_attribute(tag)) out.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
        // Going on from the closing tag skips the script's body, so an opening tag quoted inside a
        // script is not taken for another element. The slash keeps the closing tag itself from
        // matching.
        at = close;
    }
    return out;
}

std::vector<SourceAsset> read_front_end(const std::filesystem::path& dist) {
    std::vector<SourceAsset> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        auto bytes = util::read_file(entry.path());
        if (!bytes) throw std::runtime_error(entry.path().string() + ": " + bytes.error().message());
        // The leading slash gives keys the form asset_key_for_path produces: js/app.js below dist
        // becomes "/js/app.js".
        std::string key(1, '/');
        key += entry.path().lexically_relative(dist).generic_string();
        out.push_back({std::move(key), std::move(*bytes)});
    }
    return out;
}

std::expected<PackedAssets, std::string> pack_assets(std::vector<SourceAsset> files, int quality,
                                                     int window) {
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    // Sorting has put equal keys side by side, so comparing neighbours is enough. Duplicates must
    // stop here, because phf::build would try seeds forever: equal keys land in the same slot
    // under each of them.
    for (std::size_t i = 1; i < files.size(); ++i)
        if (files[i].key == files[i - 1].key) return std::unexpected("duplicate asset key " + files[i].key);

    PackedAssets packed;
    // These views point into the strings of files, which must stay unchanged until both indexes
    // are built.
    std::vector<std::string_view> keys;
    std::vector<std::string_view> page_keys;
    for (const auto& f : files) {
        const std::string compressed = brotli_compress(f.bytes, quality, window);
        const std::size_t key_offset = packed.blob.size();
        // Checks the end of the new data, the largest offset of this entry, so none of the casts
        // to 32 bits below can lose bits.
        if (key_offset + f.key.size() + compressed.size() > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected("the front-end is too large for the asset table");
        packed.blob += f.key;
        packed.blob += compressed;
        packed.entries.push_back({static_cast<std::uint32_t>(key_offset),
                                  static_cast<std::uint32_t>(f.key.size()),
                                  static_cast<std::uint32_t>(key_offset + f.key.size()),
                                  static_cast<std::uint32_t>(compressed.size())});
        keys.push_back(f.key);
        // Hashed before compression, because the browser checks the script it receives, not the
        // stored stream.
        if (is_script_key(f.key)) packed.script_hashes.push_back(csp_hash(f.bytes));
        if (is_page_key(f.key)) {
            packed.pages.push_back({f.key, inline_script_hashes(f.bytes)});
            page_keys.push_back(f.key);
        }
    }
    std::sort(packed.script_hashes.begin(), packed.script_hashes.end());
    packed.index = phf::build(keys);
    packed.page_index = phf::build(page_keys);
    return packed;
}

// Calling this again rebuilds the vectors that an earlier result points into, so that result must
// no longer be used.
AssetTableData PackedAssets::view() {
    hash_views_.assign(script_hashes.begin(), script_hashes.end());
    page_hash_views_.clear();
    page_views_.clear();
    for (const auto& p : pages) page_hash_views_.emplace_back(p.hashes.begin(), p.hashes.end());
    for (std::size_t i = 0; i < pages.size(); ++i) page_views_.push_back({pages[i].key, page_hash_views_[i]});
    return {
        .blob = {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()},
        .entries = entries,
        .index = phf::view(index),
        .script_hashes = hash_views_,
        .pages = page_views_,
        .page_index = phf::view(page_index),
    };
}

}  // namespace trelvin::desktop
