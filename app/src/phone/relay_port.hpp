#pragma once
// How the phone side reaches the relay: its frames leave through the relay's
// one sending path, which the relay side provides (the relay sits above the
// phone stores it reads). Both return at once and never fail; a frame that
// cannot go is dropped as the relay drops it.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "phone/store_lock.hpp"
#include "phone/tables.hpp"

namespace trelvin::app::phone {

class PhoneRelay {
public:
    virtual ~PhoneRelay() = default;
    // The result frame answering request `id` of `client`: the value, or the
    // error text.
    virtual void reply(std::string_view client, const json::ordered_json& id,
                       std::expected<json::ordered_json, std::string> outcome) = 0;
    // An event frame to one client.
    virtual void event(std::string_view client, std::string_view name, json::ordered_json payload) = 0;
};

// The process's phone records and its way to the relay, as the tasks that
// outlive their caller hold them.
struct PhoneLink {
    std::shared_ptr<PhoneStoreLock> phone_lock;
    std::shared_ptr<PhoneTables> tables;
    std::shared_ptr<PhoneRelay> relay;
};

}  // namespace trelvin::app::phone
