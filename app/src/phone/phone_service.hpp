#pragma once
// What the rest of the application tells the paired phones, over the
// process's phone records. Until the relay side has been attached (at start,
// once its records exist) it tells them nothing.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <mutex>
#include <optional>

#include "phone/broadcast.hpp"
#include "phone/notices.hpp"
#include "phone/relay_port.hpp"

namespace trelvin::app::phone {

class PhoneService final : public PhoneNotices {
public:
    explicit PhoneService(std::chrono::milliseconds broadcast_wait = kPhoneBroadcastWait)
        : broadcast_wait_(broadcast_wait) {}

    // The runtime's executor the broadcasts run on, and the records they read.
    void attach(boost::asio::any_io_executor executor, PhoneLink link);
    // The records attached, if any.
    std::optional<PhoneLink> link() const;

    // Push notices are not sent from here yet.
    void queue_phone_push(const std::string&, AttentionKind, std::optional<std::string>,
                          std::optional<std::string>) override {}
    void notify_phones_changed() override;

private:
    struct Attached {
        boost::asio::any_io_executor executor;
        PhoneLink link;
    };
    std::chrono::milliseconds broadcast_wait_;
    mutable std::mutex mutex_;
    std::optional<Attached> attached_;
};

}  // namespace trelvin::app::phone
