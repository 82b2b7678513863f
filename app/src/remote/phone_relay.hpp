#pragma once
// The phone side's way out through this relay record.
#include <memory>

#include "phone/relay_port.hpp"
#include "remote/services.hpp"

namespace trelvin::app::remote {

class RelayForPhones final : public phone::PhoneRelay {
public:
    explicit RelayForPhones(std::shared_ptr<RemoteShared> remote) : remote_(std::move(remote)) {}
    void reply(std::string_view client, const json::ordered_json& id,
               std::expected<json::ordered_json, std::string> outcome) override;
    void event(std::string_view client, std::string_view name, json::ordered_json payload) override;

private:
    std::shared_ptr<RemoteShared> remote_;
};

// The phone records of `remote` with the relay of the same record.
phone::PhoneLink phone_link(const std::shared_ptr<RemoteShared>& remote);

}  // namespace trelvin::app::remote
