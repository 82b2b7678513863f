#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "startup/builtin_config.hpp"
#include "startup/context.hpp"
#include "startup/context_builder.hpp"
#include "util/base64.hpp"
#include "util/semver.hpp"

namespace {

using namespace trelvin::desktop;
using json = nlohmann::ordered_json;

TEST(AppContext, DescribesTheApplication) {
    const AppContext ctx = build_app_context(embedded_assets());
    EXPECT_EQ(ctx.config.product_name, "Trelvin");
    EXPECT_EQ(ctx.config.version, "0.14.20");
    EXPECT_EQ(ctx.config.identifier, "io.trelvin.desktop");
    EXPECT_EQ(ctx.package_info.name, "Trelvin");
    EXPECT_EQ(ctx.package_info.version, (trelvin::util::SemVer{{0, 14, 20}}));
    EXPECT_EQ(ctx.package_info.version.to_string(), ctx.config.version);
    EXPECT_EQ(ctx.package_info.description, "Database-native desktop app for Trelvin");
    EXPECT_EQ(ctx.package_info.package_name, "trelvin-desktop");
    EXPECT_EQ(ctx.pattern, Pattern::Brownfield);
    EXPECT_FALSE(ctx.app_icon);
    EXPECT_FALSE(ctx.tray_icon);
    ASSERT_NE(ctx.assets, nullptr);
    EXPECT_TRUE(ctx.assets->get_asset("/index.html"));

    EXPECT_EQ(ctx.default_window_icon.width, 512u);
    EXPECT_EQ(ctx.default_window_icon.height, 512u);
    EXPECT_EQ(ctx.default_window_icon.rgba.size(), 1048576u);
}

TEST(AppContext, HasOneMainWindow) {
    const BuiltinConfig config = builtin_config();
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowDef& w = config.windows.front();
    EXPECT_EQ(find_window_def(config, "main"), &w);
    EXPECT_EQ(find_window_def(config, "office"), nullptr);
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Trelvin");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 820);
    EXPECT_EQ(w.min_height, 520);
    EXPECT_FALSE(w.max_width);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_TRUE(w.visible && w.focus && w.resizable && w.closable);
    EXPECT_FALSE(w.incognito);
    EXPECT_EQ(config.security.csp, kContentSecurityPolicy);
    EXPECT_TRUE(config.security.asset_protocol.scope.empty());
    EXPECT_EQ(config.build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(config.build.frontend_dist, "dist");
}

TEST(AppContext, PluginSettingsForDeepLinksAndUpdates) {
    const json plugins = builtin_config().plugins;
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins.begin().key(), "deep-link");
    EXPECT_EQ(plugins["deep-link"].dump(), R"({"desktop":{"schemes":["trelvin"]}})");

    const json& updater = plugins["updater"];
    std::vector<std::string> keys;
    for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const std::string endpoint = updater["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://") && endpoint.ends_with("/latest.json")) << endpoint;
    EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"passive"})");

    // A minisign public-key file: a comment naming the key ID, then the
    // Ed25519 tag, the 8-byte key ID and the 32-byte key.
    const std::string pubkey = updater["pubkey"];
    ASSERT_EQ(pubkey.size(), 152u);
    auto file = trelvin::util::base64_decode(pubkey);
    ASSERT_TRUE(file);
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(file->starts_with(prefix));
    const auto newline = file->find('\n');
    EXPECT_EQ(newline, prefix.size() + 16);
    auto key = trelvin::util::base64_decode(file->substr(newline + 1, file->size() - newline - 2));
    ASSERT_TRUE(key);
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ(key->substr(0, 2), "Ed");
}

TEST(AppContext, InsertPluginSettingGivesThePreviousValue) {
    json plugins = json::object();
    EXPECT_FALSE(insert_plugin_setting(plugins, "a", 1));
    EXPECT_FALSE(insert_plugin_setting(plugins, "b", 2));
    EXPECT_EQ(insert_plugin_setting(plugins, "a", 3), json(1));
    EXPECT_EQ(plugins.dump(), R"({"a":3,"b":2})");
}

TEST(ContextBuilder, RunsOnANamedThreadWithALargeStack) {
    std::size_t stack = 0;
    std::string name;
    auto ctx = build_context_on_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        return build_app_context(embedded_assets());
    });
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->config.product_name, "Trelvin");
    EXPECT_GE(stack, kContextBuilderStackSize);
    EXPECT_EQ(name, kContextBuilderThreadName);
}

TEST(ContextBuilder, AFailingBuildComesBackAsPanicked) {
    testing::internal::CaptureStderr();
    auto ctx = build_context_on_thread([]() -> AppContext { throw std::runtime_error("bad literal"); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error().kind, ContextBuildFailure::Kind::Panicked);
    EXPECT_EQ(ctx.error().message, "bad literal");
    EXPECT_EQ(err, "warning: the application context could not be built: bad literal\n");
}

}  // namespace
