/*
 * Fetches a server's model list over HTTP and turns it into a JSON array of names. The steps run
 * in order (send, read the body, parse, collect), and the first that fails ends the coroutine with
 * a sentence naming the address. The two readers let the parser fill the local structs.
 */
#include "notes/ollama.hpp"

#include <fmt/format.h>

#include <vector>

#include "http/client.hpp"
#include "json/record.hpp"

namespace trelvin::app::notes {
namespace {

struct ModelEntry {
    std::string name;
};
struct ModelList {
    std::vector<ModelEntry> models;
};

json::ReadResult<void> read_value(const json::Node& node, ModelEntry& out) {
    return json::read_record(node, "struct ModelEntry", {json::required("name", out.name)});
}
json::ReadResult<void> read_value(const json::Node& node, ModelList& out) {
    return json::read_record(node, "struct ModelList", {json::required("models", out.models)});
}

}  // namespace

// Only the local view shrinks, so the caller's text stays as given: "host//" with "/api/tags"
// gives "host/api/tags".
std::string ollama_url(std::string_view base_url, std::string_view path) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url) + std::string(path);
}

boost::asio::awaitable<NoteAnswer> ollama_models(std::string base_url, std::chrono::milliseconds limit) {
    // Captures `base_url` by reference, which holds across the awaits because the by-value
    // parameter lives in the coroutine's frame.
    auto failed = [&](std::string_view why) -> NoteAnswer {
        return std::unexpected(fmt::format("Ollama at {}: {}", base_url, why));
    };
    http::Request request;
    request.url = ollama_url(base_url, "/api/tags");
    request.timeout = limit;
    request.max_body = kModelListCap;
    auto client = http::http_client();
    auto response = co_await client->send(std::move(request));
    if (!response) co_return failed(response.error().text());
    auto body = co_await response->read_all(kModelListCap);
    if (!body) co_return failed(body.error().text());
    auto list = json::from_text<ModelList>(*body, {.duplicates = json::Duplicates::KeepLast});
    if (!list) co_return failed("error decoding response body: " + list.error().message());
    auto names = json::ordered_json::array();
    // The names are moved out, so `list` is spent after this loop.
    for (auto& m : list->models) names.push_back(std::move(m.name));
    co_return names;
}

}  // namespace trelvin::app::notes
