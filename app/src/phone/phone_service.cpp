/*
 * Keeps the executor and phone records under one mutex and hands out copies, so a broadcast works
 * from a snapshot.
 */
#include "phone/phone_service.hpp"

namespace trelvin::app::phone {

void PhoneService::attach(boost::asio::any_io_executor executor, PhoneLink link) {
    std::lock_guard lock(mutex_);
    attached_ = Attached{std::move(executor), std::move(link)};
}

std::optional<PhoneLink> PhoneService::link() const {
    std::lock_guard lock(mutex_);
    if (!attached_) return std::nullopt;
    return attached_->link;
}

void PhoneService::notify_phones_changed() {
    std::optional<Attached> attached;
    {
        // The copy lets the mutex go first, so the broadcast call never runs under it.
        std::lock_guard lock(mutex_);
        attached = attached_;
    }
    if (attached) phone::notify_phones_changed(attached->executor, attached->link, broadcast_wait_);
}

}  // namespace trelvin::app::phone
