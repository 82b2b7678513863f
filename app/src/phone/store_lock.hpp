#pragma once
// The lock of the paired phones' stores: every read-change-write of
// phone-devices.json and of the device-key map happens under it, so that two
// pairings, or a pairing and a sign-out, never overwrite each other. It is
// taken before every other phone lock. Blocking, and held across file and
// keyring work: asynchronous callers take it on the blocking pool.
#include <cstdint>
#include <mutex>

namespace trelvin::app::phone {

class PhoneStoreLock {
public:
    using Held = std::unique_lock<std::mutex>;

    Held take() { return Held(mutex_); }

    // Raised each time sign-out forgets every phone, so that a pairing
    // begun before it does not store its phone after it. Read and raised
    // only with the lock held.
    std::uint64_t generation(const Held&) const { return generation_; }
    void raise_generation(const Held&) { ++generation_; }

private:
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
};

}  // namespace trelvin::app::phone
