#pragma once
// The records of remote access that live as long as the process: one object
// made at start and handed to whoever needs them (a fresh one per test), so
// nothing of the relay side is a global.
#include <cstddef>

#include "phone/store_lock.hpp"
#include "phone/tables.hpp"
#include "remote/outbox.hpp"
#include "remote/relay_shared.hpp"

namespace trelvin::app::remote {

struct RemoteShared {
    RelayShared relay;
    // The paired phones' stores and the sign-out generation.
    phone::PhoneStoreLock phone_store;
    // The pending pairing, the connected phones and their sessions.
    phone::PhoneTables phones;
    // What a connection's outgoing queue may hold before it is given up.
    std::size_t outbox_byte_cap = kOutboxByteCap;
};

}  // namespace trelvin::app::remote
