// The model list of a local Ollama server, against a loopback stand-in.
#include "notes/ollama.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "async/runtime.hpp"
#include "json/writer.hpp"
#include "testing/http_server.hpp"
#include "testing/silent_listener.hpp"

namespace trelvin::app::notes {
namespace {

using testing::ScriptedResponse;

// Each test points the real client at a server of its own on the loopback address.
class OllamaModels : public ::testing::Test {
protected:
    // Folds the answer or its error into one string, so that both can be compared the same way.
    // Without a limit given, the default kModelListLimit applies.
    std::string list(const std::string& base, std::chrono::milliseconds limit = kModelListLimit) {
        auto got = runtime_.block_on(ollama_models(base, limit));
        if (!got) return "error: " + got.error();
        return *json::write_compact(*got);
    }
    async::Runtime runtime_;
};

TEST_F(OllamaModels, NamesInTheServersOrderWhateverTheStatus) {
    testing::HttpServer server;
    // The three extra slashes must not reach the server, which the check on the request target
    // below confirms.
    const std::string base = server.base_url() + "///";
    struct Case {
        ScriptedResponse reply;
        std::string want;
    };
    // Repeated names stay, the order is the server's and unknown keys are ignored. The 404 with a
    // valid list still gives its names: the body decides, not the status.
    const std::vector<Case> cases = {
        {ScriptedResponse::json(200, R"({"models":[{"name":"qwen3:8b","size":5,"details":{"x":1}},)"
                                     R"({"name":"gemma3"},{"name":"qwen3:8b"}],"other":true})"),
         R"(["qwen3:8b","gemma3","qwen3:8b"])"},
        {ScriptedResponse::json(200, R"({"models":[]})"), "[]"},
        {ScriptedResponse::json(404, R"({"models":[{"name":"a"}]})"), R"(["a"])"},
    };
    for (const auto& c : cases) {
        // One reply is queued per call, so each case meets its own.
        server.push(c.reply);
        EXPECT_EQ(list(base), c.want);
    }
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/api/tags");
    }
    // One request for each call, so nothing was retried.
    ASSERT_EQ(server.requests().size(), cases.size());
}

TEST_F(OllamaModels, EveryFailureNamesTheAddressAsGiven) {
    testing::HttpServer server;
    const std::string base = server.base_url() + "/";
    // The message repeats the base with its trailing slash, although the request goes out without
    // it.
    const std::string prefix = "error: Ollama at " + base + ": ";
    // Three bodies fail alike: JSON without a models key, an HTML page, and a model that has no
    // name.
    for (const auto& reply : {ScriptedResponse::json(200, R"({"other":[]})"),
                              ScriptedResponse::text(502, "<html>Bad gateway</html>", "text/html"),
                              ScriptedResponse::json(200, R"({"models":[{"size":1}]})")}) {
        server.push(reply);
        const std::string got = list(base);
        EXPECT_TRUE(got.starts_with(prefix + "error decoding response body: ")) << got;
    }
    // A reply past the cap is no model list.
    server.push(
        ScriptedResponse::json(200, R"({"models":[],"pad":")" + std::string(kModelListCap, 'x') + "\"}"));
    // The body is valid JSON with an empty list and would pass if its size were ignored. The error
    // must therefore not speak of decoding, which would mean that the whole reply had been read
    // and parsed.
    const std::string large = list(base);
    EXPECT_TRUE(large.starts_with(prefix)) << large.substr(0, 200);
    EXPECT_EQ(large.find("decoding"), std::string::npos) << large.substr(0, 200);

    // Nothing listens on this port, so the connection itself fails.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
    const std::string got = list(refused);
    EXPECT_TRUE(got.starts_with("error: Ollama at " + refused + ": ")) << got;
    // The reason's wording varies by system, so the test asks only that there is one.
    EXPECT_GT(got.size(), ("error: Ollama at " + refused + ": ").size());
}

TEST_F(OllamaModels, AServerThatNeverAnswersFailsAtTheLimit) {
    testing::SilentListener silent;
    const std::string base = "http://127.0.0.1:" + std::to_string(silent.port());
    const auto start = std::chrono::steady_clock::now();
    const std::string got = list(base, std::chrono::milliseconds(300));
    // Three seconds leave a slow machine room beyond the 300 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(got.starts_with("error: Ollama at " + base + ": ")) << got;
}

TEST(OllamaUrl, TrailingSlashesGo) {
    // All the slashes at the end go, and the path brings the one between.
    EXPECT_EQ(ollama_url("http://h:1///", "/api/tags"), "http://h:1/api/tags");
    EXPECT_EQ(ollama_url("http://h:1", "/api/generate"), "http://h:1/api/generate");
}

}  // namespace
}  // namespace trelvin::app::notes
