/*
 * Packs a small made-up front end into a blob with an entry table, opens a view of it as an
 * AssetTable and checks that files come back byte for byte, that listing is sorted and that script
 * hashes are right. Further tests damage one packed stream, exercise the perfect hash by itself on
 * 1500 keys and refuse a duplicate key. The last test leaves the made-up files behind and holds
 * the table built into the program to the same rules, adding checks on file names and the page's
 * markup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "assets/pack.hpp"
#include "assets/table.hpp"

namespace {

using namespace trelvin::desktop;

// The page has one script tag with a src and one inline script in upper-case tags, so the hash
// test shows that the first adds no inline hash and that tag case does not matter.
std::vector<SourceAsset> sample_front_end() {
    // The font's length is given as 8 because its bytes hold a NUL after "wOF2"; built from the
    // literal alone, the string would stop at 4 bytes.
    return {
        {"/index.html",
         "<!doctype html><html lang=\"en\"><head><title>T</title>"
         "<script type=\"module\" crossorigin src=\"/assets/index-AbCd1234.js\"></script>"
         "<SCRIPT>window.boot = 1;</SCRIPT></head><body><div id=\"app\"></div></body></html>"},
        {"/assets/index-AbCd1234.js", "import './chunk-Zz_-9x8y.js'; console.log('hello');"},
        {"/assets/chunk-Zz_-9x8y.js", std::string(100000, 'x') + "export const a = 1;"},
        {"/assets/index-QwEr5678.css", "body { margin: 0 }"},
        {"/assets/font-Fo0_nt12.woff2", std::string("wOF2\0\x01\x02\xff", 8)},
    };
}

TEST(AssetTable, EveryPackedFileComesBackWhole) {
    const auto files = sample_front_end();
    auto packed = pack_assets(files, 5);
    ASSERT_TRUE(packed) << packed.error();
    AssetTable table(packed->view());

    ASSERT_EQ(table.size(), files.size());
    for (const auto& f : files) EXPECT_EQ(table.get_asset(f.key), f.bytes) << f.key;
    // Near misses of real keys: a prefix, a lost leading slash, one character cut off and the
    // empty key. A lookup that compared less than the whole key would find something here.
    for (auto missing : {"/nope", "/index", "index.html", "/assets/index-AbCd1234.j", ""})
        EXPECT_FALSE(table.get_asset(missing)) << missing;

    // Listing is in table order, which is byte order of the keys.
    std::vector<std::string> keys;
    for (const auto& e : table.list()) keys.emplace_back(e.key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.size(), files.size());
}

TEST(AssetTable, OneHashPerScriptAndThePagesOwnInlineScripts) {
    auto packed = pack_assets(sample_front_end(), 5);
    ASSERT_TRUE(packed);
    AssetTable table(packed->view());

    std::vector<std::string> scripts = {csp_hash("import './chunk-Zz_-9x8y.js'; console.log('hello');"),
                                        csp_hash(std::string(100000, 'x') + "export const a = 1;")};
    // The table gives script hashes in sorted order, not file order, so the expected ones are
    // sorted too. The page's inline hashes follow them unsorted into that run.
    std::sort(scripts.begin(), scripts.end());
    const std::string inline_hash = csp_hash("window.boot = 1;");

    auto page = table.csp_hashes("/index.html");
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(std::vector(page.begin(), page.begin() + 2), scripts);
    EXPECT_EQ(page[2], inline_hash);
    // Other keys have no page hashes of their own.
    EXPECT_EQ(table.csp_hashes("/assets/index-QwEr5678.css"), scripts);
    // The length is 8 for the opening quote and "sha256-", 44 for the base64 of 32 bytes, which
    // ends in one "=", and 1 for the closing quote: 53.
    for (const auto& h : page) {
        EXPECT_EQ(h.size(), 53u) << h;
        EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
    }
    // The SHA-256 of "abc", as the policy writes it.
    EXPECT_EQ(csp_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(AssetTable, ABrokenStreamCountsAsAbsent) {
    auto packed = pack_assets(sample_front_end(), 5);
    ASSERT_TRUE(packed);
    const std::string key = "/assets/chunk-Zz_-9x8y.js";
    const auto it = std::find_if(packed->entries.begin(), packed->entries.end(), [&](const AssetEntry& e) {
        return packed->blob.compare(e.key_offset, e.key_length, key) == 0;
    });
    ASSERT_NE(it, packed->entries.end());

    // A reference into packed, so that each AssetTable built below from a new view sees the
    // changed entry.
    AssetEntry& entry = *it;
    // Cut off the end of the stream, then garble what is left.
    entry.data_length /= 2;
    EXPECT_FALSE(AssetTable(packed->view()).get_asset(key));
    for (std::uint32_t i = 0; i < entry.data_length; ++i) packed->blob[entry.data_offset + i] ^= 0x5a;
    EXPECT_FALSE(AssetTable(packed->view()).get_asset(key));
    EXPECT_TRUE(AssetTable(packed->view()).get_asset("/index.html"));
}

TEST(AssetTable, PerfectHashFindsEveryKeyOfALargeTable) {
    std::vector<std::string> owned;
    for (int i = 0; i < 1500; ++i)
        owned.push_back("/assets/chunk" + std::to_string(i) + "-" + std::to_string(i * 7919) + ".js");
    // The views point into owned, so they are taken after the last push_back; a later reallocation
    // would leave them dangling.
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    const auto index = phf::build(keys);
    // Adding kKeysPerBucket - 1 before dividing rounds up, so a partly filled last bucket still
    // has its displacement.
    EXPECT_EQ(index.disps.size(), (keys.size() + phf::kKeysPerBucket - 1) / phf::kKeysPerBucket);
    std::set<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        // The probe answers with the key's position in the list given to build, not with a raw
        // hash slot.
        auto slot = phf::probe(phf::view(index), keys[i]);
        ASSERT_TRUE(slot);
        EXPECT_EQ(*slot, i);
        seen.insert(*slot);
    }
    EXPECT_EQ(seen.size(), keys.size());
    // With no keys the same division gives zero buckets, and the probe must answer with nothing.
    EXPECT_FALSE(phf::probe(phf::view(phf::build({})), "/x"));
}

TEST(AssetTable, PackingRefusesDuplicateKeys) {
    auto packed = pack_assets({{"/a.js", "1"}, {"/a.js", "2"}}, 1);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error(), "duplicate asset key /a.js");
}

// The table compiled into this program from desktop/ui.
TEST(EmbeddedAssets, HoldTheBuiltFrontEnd) {
    const AssetTable& table = embedded_assets();
    ASSERT_GT(table.size(), 1u);

    std::vector<std::string> computed;
    for (const auto& entry : table.list()) {
        const std::string key(entry.key);
        auto bytes = table.get_asset(key);
        ASSERT_TRUE(bytes) << key << " does not decompress";
        if (key == "/index.html") continue;
        // "/assets/<stem>-<8-character content hash>.<ext>"
        ASSERT_TRUE(key.starts_with("/assets/")) << key;
        // "/assets/" takes 8 characters and "-" with the hash 9, so the dot is at 17 or later and
        // dot - 9 cannot wrap. In "/assets/index-AbCd1234.js" the dot is at 22, the dash at 13 and
        // the hash from 14 to 21.
        const auto dot = key.rfind('.');
        ASSERT_TRUE(dot != std::string::npos && dot >= 8 + 9) << key;
        EXPECT_EQ(key[dot - 9], '-') << key;
        for (char c : key.substr(dot - 8, 8))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << key;
        // The search starts at 8, past both slashes of "/assets/", so any slash found means a
        // subfolder.
        EXPECT_EQ(key.find('/', 8), std::string::npos) << key;
        if (is_script_key(key)) computed.push_back(csp_hash(*bytes));
    }
    std::sort(computed.begin(), computed.end());
    EXPECT_FALSE(computed.empty());
    // Equality also shows that the page adds no inline hash after the script hashes.
    EXPECT_EQ(table.csp_hashes("/index.html"), computed);

    const auto page = table.get_asset("/index.html").value_or("");
    EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"UTF-8\""), std::string::npos);
    EXPECT_NE(page.find("<title>Trelvin</title>"), std::string::npos);
    EXPECT_NE(page.find("<div id=\"app\"></div>"), std::string::npos);
    EXPECT_TRUE(inline_script_hashes(page).empty()) << "the page must carry no inline script";
}

}  // namespace
