#pragma once
// What importing a shared file would do, shown before it is done: the
// placeholders still in it, the item as read and, per kind, what it meets
// here. Writes nothing.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "share_kinds/services.hpp"

namespace trelvin::app::share_kinds {

enum class ShareKind { Agent, Policy, Schedule };

// Exactly "agent", "policy" or "schedule".
std::optional<ShareKind> share_kind(std::string_view text);

inline constexpr std::string_view kNoFolderHere =
    "This tab has no folder on this computer. Open a tab in the repository first.";

// "Cannot import a {kind}." with the text as given.
std::string cannot_import(std::string_view kind);

// Every placeholder of the texts, text by text, left to right.
std::vector<std::string> collect_holes(const std::vector<std::string_view>& texts);

// The preview of `text` read as `kind`, for the tab with the id (the active
// one without); or the reader's message, "Cannot import a {kind}." or, for
// a policy in a tab without a folder, kNoFolderHere.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> share_preview(
    ShareServices& services, std::optional<std::string> session, std::string kind, std::string text);

}  // namespace trelvin::app::share_kinds
