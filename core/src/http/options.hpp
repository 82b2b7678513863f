#pragma once
// The settings a client keeps for all its requests.
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <string>

#include "http/extra_ca.hpp"

namespace trelvin::http {

// Asked before every new connection with the address it would go to (after
// name resolution, for every redirect too); false refuses that address. Used
// to keep requests that an agent steers away from private networks. Called
// on an I/O thread: it must not block.
using AddressPolicy = std::function<bool(const boost::asio::ip::address&)>;

struct ClientOptions {
    // Sent as User-Agent; empty sends none.
    std::string user_agent;
    // Empty: every address is allowed.
    AddressPolicy address_policy;
    // Trusted beside the system's roots.
    std::shared_ptr<const ExtraCa> extra_ca;
    // Go straight to the host whatever proxy variables say.
    bool ignore_environment_proxy = false;
};

}  // namespace trelvin::http
