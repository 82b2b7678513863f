#pragma once
// The bridge's tokens: one per tab, 64 lowercase hex digits from 32 random
// bytes, made the first time the tab's agent is handed the bridge entry and
// kept for later starts of that tab. A closed tab's token is revoked at once,
// so its agent (or whoever read its command line) can no longer call tools.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trelvin::app::bridge {

// The calling tab, as the access check attaches it to a request.
struct Caller {
    std::string tab_id;
    bool operator==(const Caller&) const = default;
};

class BridgeTokens {
public:
    // The tab's token, made on first use.
    std::string token_for(const std::string& tab_id);
    // The tab whose token equals `presented`. Every entry of the same length
    // is compared in full, so the time taken says nothing about where a guess
    // went wrong.
    std::optional<std::string> tab_for_token(std::string_view presented) const;
    // Forgets the tab's token; false when it had none.
    bool revoke(const std::string& tab_id);

private:
    mutable std::mutex mutex_;  // "bridge tokens"; no other lock is taken under it
    std::unordered_map<std::string, std::string> tokens_;
};

// 32 bytes from the operating system's random source as 64 hex digits.
std::string new_bridge_token();

}  // namespace trelvin::app::bridge
