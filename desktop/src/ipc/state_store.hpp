#pragma once
// The application's managed state, one value per type: registered once (the
// first registration wins) and found by every command body and background
// task that asks for that type.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace trelvin::desktop {

class StateStore {
public:
    // False, with `value` dropped, when a state of type T is already there.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The state of type T, made with its default constructor when there is
    // none yet.
    template <typename T>
    std::shared_ptr<T> get_or_make() {
        std::lock_guard lock(mutex_);
        auto& slot = states_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return std::static_pointer_cast<T>(slot);
    }

    // Null when no state of type T is registered.
    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;  // "state store"; held only for the lookup
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// A command parameter that takes the managed state of type T.
template <typename T>
struct Managed {
    using element_type = T;
    std::shared_ptr<T> value;
    T& operator*() const { return *value; }
    T* operator->() const { return value.get(); }
};

}  // namespace trelvin::desktop
