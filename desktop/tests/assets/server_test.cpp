/*
 * Sends requests through serve_asset over small packed sets and checks the key, body, type and
 * headers of the answers, then tests the policy and MIME functions alone. The fixture packs its
 * files anew for each test and builds a lookup table on top. Pages must carry a content security
 * policy with script hashes, other assets none. The tests of policy functions mostly compare whole
 * strings, so the order of directives and sources counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/csp.hpp"
#include "assets/mime.hpp"
#include "assets/pack.hpp"
#include "assets/server.hpp"
#include "startup/builtin_config.hpp"

namespace {

using namespace trelvin::desktop;

constexpr std::string_view kOrigin = "app://localhost";

class AssetServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto packed =
            pack_assets({{"/index.html", "<!doctype html><html><body><div id=\"app\"></div></body></html>"},
                         {"/assets/app-AAAA1111.js", "console.log(1)"},
                         {"/assets/vendor-BBBB2222.js", "export {}"},
                         {"/assets/app-CCCC3333.css", "p{}"},
                         {"/docs.html", "<p>docs</p>"},
                         {"/guide/index.html", "<p>guide</p>"}},
                        5);
        ASSERT_TRUE(packed);
        packed_ = std::move(*packed);
        // The table works on a view of packed_, so the pack has to be moved into its final place
        // first.
        table_.emplace(packed_.view());
    }

    AssetResponse serve(std::string_view path) {
        // A failure is recorded and an empty response returned, so the remaining cases of a loop
        // still run.
        auto r = serve_asset(*table_, kContentSecurityPolicy, path, kOrigin);
        EXPECT_TRUE(r) << path;
        return r.value_or(AssetResponse{});
    }

    static std::string header(const AssetResponse& r, std::string_view name) {
        for (const auto& [n, v] : r.headers)
            if (n == name) return v;
        // An absent header and an empty one look the same here.
        return "";
    }

    // Declared before the table because members are destroyed in reverse order: the pack outlives
    // the table made from its view.
    PackedAssets packed_;
    std::optional<AssetTable> table_;
};

TEST_F(AssetServer, PathsFallBackToThePage) {
    // Escapes are decoded, so %2D and %2E become "-" and ".", and a trailing slash does not
    // matter. A name without extension finds its .html file or the index.html of its directory.
    // What matches nothing, a missing script or the invalid escape %zz included, gets the main
    // page.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app-AAAA1111.js", "/assets/app-AAAA1111.js"},
        {"/assets/app%2DAAAA1111%2Ejs", "/assets/app-AAAA1111.js"},
        {"/assets/app-AAAA1111.js/", "/assets/app-AAAA1111.js"},
        {"/docs", "/docs.html"},
        {"/guide/", "/guide/index.html"},
        {"/guide", "/guide/index.html"},
        {"/assets/missing-ZZZZ9999.js", "/index.html"},
        {"/settings/profile", "/index.html"},
        {"/%zz", "/index.html"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(serve(path).key, key) << path;
}

TEST_F(AssetServer, PagesCarryThePolicyWithOneHashPerScript) {
    // The second path names a script that does not exist. It falls back to the page and must then
    // be treated as one, with the HTML type and the policy.
    for (auto path : {"/", "/assets/missing-ZZZZ9999.js"}) {
        const auto r = serve(path);
        EXPECT_EQ(r.mime, "text/html; charset=utf-8");
        EXPECT_EQ(r.body, "<!doctype html><html><body><div id=\"app\"></div></body></html>");
        const std::string csp = header(r, "Content-Security-Policy");
        const auto hashes = table_->csp_hashes("/index.html");
        // The fixture has two .js files, and the page holds no script of its own.
        ASSERT_EQ(hashes.size(), 2u);
        auto expected = parse_csp(kContentSecurityPolicy);
        // The hashes are expected at the end of the policy's second directive; reordering
        // kContentSecurityPolicy would break this index.
        expected[1].sources.insert(expected[1].sources.end(), hashes.begin(), hashes.end());
        // No page of another origin may frame the app's pages.
        expected.push_back({"frame-ancestors", {"'self'"}});
        EXPECT_EQ(parse_csp(csp), expected) << csp;
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kOrigin);
    }
}

TEST_F(AssetServer, OtherAssetsCarryNoPolicy) {
    const auto script = serve("/assets/app-AAAA1111.js");
    EXPECT_EQ(script.body, "console.log(1)");
    EXPECT_EQ(script.mime, "text/javascript; charset=utf-8");
    EXPECT_EQ(header(script, "Content-Security-Policy"), "");
    EXPECT_EQ(header(script, "Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(serve("/assets/app-CCCC3333.css").mime, "text/css; charset=utf-8");
}

TEST(AssetServerWithoutPage, FailsWithThePath) {
    // Without /index.html the fallback has nothing to serve. The error then names the path that
    // was asked for, not the page.
    auto packed = pack_assets({{"/assets/a-AAAA1111.js", "1"}}, 1);
    ASSERT_TRUE(packed);
    AssetTable table(packed->view());
    auto r = serve_asset(table, kContentSecurityPolicy, "/x/y", kOrigin);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "asset not found: /x/y");
}

TEST(PageCsp, ExtendsOnlyWhatItMust) {
    // Parsing and rendering must give back the same text, or pages would carry a policy that
    // differs from the configured one in more than the additions.
    EXPECT_EQ(render_csp(parse_csp(kContentSecurityPolicy)), kContentSecurityPolicy);
    EXPECT_EQ(kContentSecurityPolicy.size(), 433u);
    const std::vector<std::string> scripts = {"'sha256-a'", "'sha256-b'"};
    // An existing script-src keeps its sources and gains 'self' and the hashes after them.
    EXPECT_EQ(
        page_csp("default-src 'self'; script-src https://x", scripts),
        "default-src 'self'; script-src https://x 'self' 'sha256-a' 'sha256-b'; frame-ancestors 'self'");
    // A missing script-src is added as a directive of its own; default-src stays unchanged.
    EXPECT_EQ(page_csp("default-src 'self'", scripts),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; frame-ancestors 'self'");
    // Even without hashes, script-src is added with 'self'.
    EXPECT_EQ(page_csp("style-src 'self' 'unsafe-inline'", {}),
              "style-src 'self' 'unsafe-inline'; script-src 'self'; frame-ancestors 'self'");
    // A configured policy cannot let other origins frame the pages.
    EXPECT_EQ(page_csp("frame-ancestors *", {}), "frame-ancestors 'self'; script-src 'self'");
    // Empty directives and surplus spaces disappear, and a 'self' already present is not doubled.
    // The third argument holds the style hashes; the style-src made for them gets no 'self'.
    EXPECT_EQ(page_csp("script-src 'self';;  img-src data: ", {}, scripts),
              "script-src 'self'; img-src data:; style-src 'sha256-a' 'sha256-b'; frame-ancestors 'self'");
}

TEST(PageCsp, GainsOneSourceInOneDirective) {
    const std::string media = "http://127.0.0.1:4000";
    EXPECT_EQ(csp_with_source("default-src 'self'; media-src 'self' asset:", "media-src", media),
              "default-src 'self'; media-src 'self' asset: http://127.0.0.1:4000");
    // A source that is already listed is not added again.
    EXPECT_EQ(csp_with_source("media-src http://127.0.0.1:4000", "media-src", media),
              "media-src http://127.0.0.1:4000");
    // The new directive holds just the added source and takes over nothing from default-src.
    EXPECT_EQ(csp_with_source("default-src 'self'", "media-src", media),
              "default-src 'self'; media-src http://127.0.0.1:4000");
}

TEST(MimeType, ByExtensionThenByContent) {
    // A known extension decides in upper or lower case; otherwise the content is examined, with
    // spaces before the doctype skipped. The WebAssembly sample is given its length of 8 because
    // it starts with a zero byte, which would otherwise end the string at once. In the last case
    // the dot belongs to the directory, so the file has no extension.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/a.js", "", "text/javascript; charset=utf-8"},
        {"/a.MJS", "", "text/javascript; charset=utf-8"},
        {"/f.woff2", "", "font/woff2"},
        {"/f.ttf", "", "font/ttf"},
        {"/m.wasm", "", "application/wasm"},
        {"/noext", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"/noext", "  <!doctype html><p>", "text/html; charset=utf-8"},
        {"/noext", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
        {"/noext", "plain", "application/octet-stream"},
        {"/dir.v2/file", "", "application/octet-stream"},
    };
    for (const auto& [key, content, mime] : cases) EXPECT_EQ(mime_type(key, content), mime) << key;
}

}  // namespace
