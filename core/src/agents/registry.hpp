#pragma once
// The public agent registry: one JSON document listing agent programs and
// how to run them (npx, uvx, or a binary archive per platform). Fetched anew
// by every operation that needs it; nothing is cached.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "http/client.hpp"
#include "http/request.hpp"
#include "json/value.hpp"

namespace trelvin::agents {

// The registry's built-in base address.
inline constexpr std::string_view kRegistryBaseUrl = "https://cdn.agentclientprotocol.com";
inline constexpr std::string_view kRegistryDocumentPath = "/registry/v1/latest/registry.json";

// TRELVIN_ACP_REGISTRY_URL when set (tests point it at a loopback server),
// else the built-in address.
std::string registry_base_url();

// The platform key of this build: "linux-x86_64" here.
std::string_view platform_key();

// How registry requests behave. Downloads give up on a dead connection, so
// an install never stays running forever.
struct RegistryOptions {
    std::string base_url = registry_base_url();
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    http::LowSpeed low_speed{.bytes_per_second = 1024, .time = std::chrono::seconds(60)};
    // The document is read into memory; archives are streamed to disk, up
    // to a size no agent build comes near.
    std::size_t max_document_bytes = 32 * 1024 * 1024;
    std::uint64_t max_archive_bytes = std::uint64_t{2} * 1024 * 1024 * 1024;
};

struct RegistryAgent {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    // website, else repository.
    std::optional<std::string> website;
    // "npx", "uvx" or "binary".
    std::string via;
    bool operator==(const RegistryAgent&) const = default;
};

// The client registry requests go through: no user agent, all defaults.
std::shared_ptr<http::Client> registry_client();

// GET `url` with the options' connect and low-speed limits. A status from 400
// to 599 fails like a transport error, as "HTTP status 404 Not Found".
boost::asio::awaitable<http::HttpResult<http::Response>> registry_get(http::Client& client, std::string url,
                                                                      const RegistryOptions& options);

// GET the document. Fails with Provider "could not reach the ACP registry:
// …" or "the ACP registry sent something unreadable: …".
boost::asio::awaitable<Result<json::ordered_json>> fetch_registry(RegistryOptions options = {});

// Agent id to listed version, from a fresh fetch.
boost::asio::awaitable<Result<std::map<std::string, std::string>>> registry_version(
    RegistryOptions options = {});

// The listing in registry order: entries with a non-empty id and a way to
// run them here.
std::vector<RegistryAgent> registry_agents_by_id(const json::ordered_json& document);

// The first entry with that id; Provider "the ACP registry has no agent
// \"id\"" otherwise.
Result<json::ordered_json> registry_entry(const json::ordered_json& document, std::string_view id);

// "npx", "uvx" or "binary" (a build for this platform), in that order.
std::optional<std::string> distribution_kind(const json::ordered_json& entry);

// An object's string members by name; empty for anything else.
std::map<std::string, std::string> string_map(const json::ordered_json& value);
// An array's string elements in order; empty for anything else.
std::vector<std::string> string_list(const json::ordered_json& value);

}  // namespace trelvin::agents
