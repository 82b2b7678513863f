#pragma once
// A strong reference to a GObject, released when it goes out of scope.
#include <glib-object.h>

#include <utility>

namespace trelvin::shell {

template <typename T>
class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller owns (a "transfer full" return).
    static GRef adopt(T* p) { return GRef(p); }
    // Adds a reference of its own.
    static GRef share(T* p) { return GRef(p != nullptr ? static_cast<T*>(g_object_ref(p)) : nullptr); }

    GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GRef& operator=(GRef&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    GRef(const GRef& o) : p_(o.p_ != nullptr ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
    GRef& operator=(const GRef& o) { return *this = GRef(o); }
    ~GRef() { reset(); }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_ != nullptr) g_object_unref(std::exchange(p_, nullptr));
    }

private:
    explicit GRef(T* p) : p_(p) {}
    T* p_ = nullptr;
};

}  // namespace trelvin::shell
