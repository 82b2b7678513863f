/*
 * Gives each tab a random token and finds the tab again from the token a caller presents.
 * token_for creates a token on first use and returns the same one until revoke drops it. The three
 * methods share tokens_ under mutex_.
 */
#include "bridge/tokens.hpp"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "util/hex.hpp"

namespace trelvin::app::bridge {

std::string new_bridge_token() {
    std::array<unsigned char, 32> bytes{};
    // A token that is not random would let any local program call the tools.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the random source failed");
    return util::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string BridgeTokens::token_for(const std::string& tab_id) {
    std::lock_guard lock(mutex_);
    auto [it, added] = tokens_.try_emplace(tab_id);
    if (added) it->second = new_bridge_token();
    return it->second;
}

std::optional<std::string> BridgeTokens::tab_for_token(std::string_view presented) const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> found;
    for (const auto& [tab, token] : tokens_) {
        if (token.size() != presented.size()) continue;
        // Differences are gathered over the whole length instead of stopping at the first, so the
        // time taken does not tell how many leading characters matched.
        unsigned char diff = 0;
        for (std::size_t i = 0; i < token.size(); ++i)
            diff |= static_cast<unsigned char>(token[i]) ^ static_cast<unsigned char>(presented[i]);
        // The search goes on after a match for the same reason.
        if (diff == 0) found = tab;
    }
    return found;
}

bool BridgeTokens::revoke(const std::string& tab_id) {
    std::lock_guard lock(mutex_);
    return tokens_.erase(tab_id) > 0;
}

}  // namespace trelvin::app::bridge
