#pragma once
// The share commands around the kinds: find the tab's folder, hand the
// item to its kind's export, import or preview, and answer with the kind's
// result. Who may import is checked by the caller, before any of this.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "share_kinds/services.hpp"
#include "sharing/scrubber.hpp"

namespace trelvin::app::share_kinds {

// Where an imported agent setup goes: the tab's repository or the
// configuration folder.
enum class ShareScope { Repo, Personal };
inline constexpr std::array<std::string_view, 2> kShareScopeWords = {"repo", "personal"};
json::ReadResult<void> read_value(const json::Node& node, ShareScope& out);

inline constexpr std::string_view kNoSuchAgentSetup = "No such agent setup.";

// "Cannot share a {kind}." with the text as given.
std::string cannot_share(std::string_view kind);

using ScrubbedText = std::pair<std::string, std::vector<sharing::ScrubHit>>;

// Each text scrubbed on its own, all against the same home and names.
std::vector<ScrubbedText> scrub_texts(const std::vector<std::string>& texts, std::string_view home,
                                      const std::vector<sharing::LocalIdentifier>& identifiers);
// [[text, [[what, placeholder], …]], …]
json::ordered_json scrubbed_texts_value(std::vector<ScrubbedText> scrubbed);

// The agent setup named `id`, the tab's policy or the schedule job `id`,
// ready to be shared. The local names are gathered first, whatever the kind.
boost::asio::awaitable<std::expected<sharing::ShareOut, std::string>> share_out(
    ShareServices& services, std::optional<std::string> session, std::string kind, std::string id);

// share_scrub: the home and the local names gathered once for all texts.
boost::asio::awaitable<json::ordered_json> share_scrub(ShareServices& services,
                                                       std::vector<std::string> texts);

struct ShareImport {
    std::optional<std::string> session;
    std::string kind;
    std::string text;
    std::optional<std::string> id;
    std::optional<ShareScope> scope;
    bool confirm = false;
    std::optional<std::string> token;
};

// Writes the shared item: a new paused job for the tab's folder, the tab's
// .trelvin/policy.toml, or an agent setup file.
boost::asio::awaitable<std::expected<void, std::string>> share_import(ShareServices& services,
                                                                      ShareImport request);

}  // namespace trelvin::app::share_kinds
