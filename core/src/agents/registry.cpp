/*
 * Fetches the agent registry's JSON document over HTTP and answers questions about it.
 * registry_get makes the request and turns error statuses into failures, fetch_registry reads and
 * parses the body, and the lookups then work on the parsed document without further network use.
 * registry_version is the exception that does both. Entries are read leniently: members of the
 * wrong shape are skipped or left blank, so one odd entry does not spoil the listing.
 */
#include "agents/registry.hpp"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>
#include <cstdlib>

#include "error/try.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"

namespace trelvin::agents {

namespace {

// Null covers both a missing list and one that is not an array; callers treat either as an empty
// registry. The pointer leads into the document, which must outlive it.
const json::ordered_json* agents_of(const json::ordered_json& document) {
    const json::ordered_json* agents = json::find_member(document, "agents");
    return agents && agents->is_array() ? agents : nullptr;
}

std::string status_text(long status) {
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    // Beast returns this marker for codes it has no phrase for. So 404 gives "HTTP status 404 Not
    // Found", while 599 gives just "HTTP status 599".
    if (reason == "<unknown-status>") return fmt::format("HTTP status {}", status);
    return fmt::format("HTTP status {} {}", status, std::string_view(reason.data(), reason.size()));
}

// The document path brings its own leading slash, so slashes at the end of the base are dropped,
// however many there are.
std::string document_url(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}{}", base, kRegistryDocumentPath);
}

}  // namespace

std::string registry_base_url() {
    const char* set = std::getenv("TRELVIN_ACP_REGISTRY_URL");
    // A variable that is set but empty counts as not set.
    return set && *set ? std::string(set) : std::string(kRegistryBaseUrl);
}

// The key is fixed when compiling, and a system with no key stops the build. distribution_kind and
// the installer look up binary builds under this name.
std::string_view platform_key() {
#if defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#else
#error "no agent registry platform key for this system"
#endif
}

std::shared_ptr<http::Client> registry_client() {
    // The shared client's settings (a test's extra CA among them) without
    // its user agent.
    http::ClientOptions options = http::http_client()->options();
    // The options are a copy, so clearing the agent name here leaves the shared client as it was.
    options.user_agent.clear();
    return std::make_shared<http::Client>(std::move(options));
}

// client and options are references held across the co_await, so the caller must keep both alive
// until the result arrives. The url is taken by value and moved into the request.
boost::asio::awaitable<http::HttpResult<http::Response>> registry_get(http::Client& client, std::string url,
                                                                      const RegistryOptions& options) {
    http::Request request;
    request.url = std::move(url);
    request.connect_timeout = options.connect_timeout;
    request.low_speed = options.low_speed;
    auto response = co_await client.send(std::move(request));
    if (!response) co_return response;
    // Statuses outside 400 to 599 are handed on as a response, so the caller does not see them as
    // failures.
    if (response->status() >= 400 && response->status() <= 599)
        co_return std::unexpected(http::Error(http::ErrorKind::Transport, status_text(response->status())));
    co_return response;
}

boost::asio::awaitable<Result<json::ordered_json>> fetch_registry(RegistryOptions options) {
    // Held in this frame until the body has been read, since the request runs through it.
    auto client = registry_client();
    // Shared by the request and the reading of the body, so a connection lost half-way is reported
    // like one that never opened.
    auto unreachable = [](const http::Error& e) {
        return CoreError::provider("could not reach the ACP registry: " + e.text());
    };
    auto response = co_await registry_get(*client, document_url(options.base_url), options);
    if (!response) co_return std::unexpected(unreachable(response.error()));
    // The limit bounds the memory that an oversized document can take.
    auto body = co_await response->read_all(options.max_document_bytes);
    if (!body) co_return std::unexpected(unreachable(body.error()));
    auto document = json::read(*body, {.duplicates = json::Duplicates::KeepLast});
    if (!document)
        co_return std::unexpected(
            CoreError::provider("the ACP registry sent something unreadable: " + document.error().message()));
    co_return std::move(*document);
}

boost::asio::awaitable<Result<std::map<std::string, std::string>>> registry_version(RegistryOptions options) {
    auto fetched = co_await fetch_registry(std::move(options));
    auto document = CO_TRY(std::move(fetched));
    std::map<std::string, std::string> versions;
    if (const json::ordered_json* agents = agents_of(document))
        for (const auto& entry : *agents) {
            auto id = json::string_member(entry, "id");
            auto version = json::string_member(entry, "version");
            // An entry needs both members to be listed. If an id occurs twice, the version of the
            // later entry stays.
            if (id && version) versions.insert_or_assign(std::move(*id), std::move(*version));
        }
    co_return versions;
}

std::vector<RegistryAgent> registry_agents_by_id(const json::ordered_json& document) {
    std::vector<RegistryAgent> out;
    const json::ordered_json* agents = agents_of(document);
    if (!agents) return out;
    for (const auto& entry : *agents) {
        auto id = json::string_member(entry, "id");
        if (!id || id->empty()) continue;
        // An entry with no way to run on this platform is left out, for example one that offers
        // only a binary for another system.
        auto via = distribution_kind(entry);
        if (!via) continue;
        auto website = json::string_member(entry, "website");
        // The repository is asked for only when there is no website member to use; if neither
        // exists, the field stays empty.
        if (!website) website = json::string_member(entry, "repository");
        out.push_back({.id = std::move(*id),
                       .name = json::string_member(entry, "name").value_or(""),
                       .version = json::string_member(entry, "version").value_or(""),
                       .description = json::string_member(entry, "description").value_or(""),
                       .website = std::move(website),
                       .via = std::move(*via)});
    }
    return out;
}

Result<json::ordered_json> registry_entry(const json::ordered_json& document, std::string_view id) {
    if (const json::ordered_json* agents = agents_of(document))
        for (const auto& entry : *agents)
            if (auto entry_id = json::string_member(entry, "id"); entry_id && *entry_id == id) return entry;
    // Dumping the id as JSON adds the quotes and escapes control characters for the message. The
    // replace handler keeps an id that is not valid UTF-8 from throwing.
    std::string quoted = json::ordered_json(std::string(id))
                             .dump(-1, ' ', false, json::ordered_json::error_handler_t::replace);
    return std::unexpected(CoreError::provider("the ACP registry has no agent " + quoted));
}

std::optional<std::string> distribution_kind(const json::ordered_json& entry) {
    const json::ordered_json* distribution = json::find_member(entry, "distribution");
    if (!distribution) return std::nullopt;
    // Package runners come before a binary, so an entry with both npx and binary gives "npx". A
    // runner without a package member is passed over and the next way is tried.
    for (std::string_view kind : {"npx", "uvx"}) {
        const json::ordered_json* way = json::find_member(*distribution, kind);
        if (way && json::string_member(*way, "package")) return std::string(kind);
    }
    const json::ordered_json* binary = json::find_member(*distribution, "binary");
    const json::ordered_json* build = binary ? json::find_member(*binary, platform_key()) : nullptr;
    // The build must be an object, but its members are not looked at here; binary_build checks
    // them at install time and can still refuse the entry.
    if (build && build->is_object()) return "binary";
    return std::nullopt;
}

// Members that are not strings are skipped, not converted: {"A":"1","B":2} gives only A.
std::map<std::string, std::string> string_map(const json::ordered_json& value) {
    std::map<std::string, std::string> out;
    if (value.is_object())
        for (const auto& [name, v] : value.items())
            if (v.is_string()) out.insert_or_assign(name, v.get<std::string>());
    return out;
}

// Skipped elements leave no gap: ["a",3,"b"] gives a and b.
std::vector<std::string> string_list(const json::ordered_json& value) {
    std::vector<std::string> out;
    if (value.is_array())
        for (const auto& v : value)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

}  // namespace trelvin::agents
