/*
 * Turns phone replies and events into relay frames and sends them through the relay of the shared
 * remote record.
 */
#include "remote/phone_relay.hpp"

#include "remote/frames.hpp"
#include "remote/relay_shared.hpp"

namespace trelvin::app::remote {

void RelayForPhones::reply(std::string_view client, const json::ordered_json& id,
                           std::expected<json::ordered_json, std::string> outcome) {
    relay_send(remote_->relay, relay_reply(client, id, std::move(outcome)));
}

void RelayForPhones::event(std::string_view client, std::string_view name, json::ordered_json payload) {
    relay_send(remote_->relay, relay_event_frame(client, name, std::move(payload)));
}

phone::PhoneLink phone_link(const std::shared_ptr<RemoteShared>& remote) {
    // The first two pointers aim at members but share ownership of the whole record, so any part
    // of the link keeps it alive. Storing a link inside that record would form a cycle.
    return {std::shared_ptr<phone::PhoneStoreLock>(remote, &remote->phone_store),
            std::shared_ptr<phone::PhoneTables>(remote, &remote->phones),
            std::make_shared<RelayForPhones>(remote)};
}

}  // namespace trelvin::app::remote
