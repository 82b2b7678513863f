#pragma once
// The resources a page holds in the backend (images, menus and their items,
// menu-bar icons), by id, per window: every call names the id and is
// checked against the calling window's own ids. A resource goes when the
// page closes it, when its page is replaced (a reload) and when its window
// goes; the backend keeps it longer only where something else still uses it
// (an image shown in a menu).
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_handle.hpp"
#include "ipc/page_ids.hpp"

namespace trelvin::desktop {

class Resource {
public:
    virtual ~Resource() = default;
};

using ResourceId = PageId;

inline constexpr std::size_t kMaxPageResources = 4096;

// Managed state. Resources are let go outside the lock, on the thread that
// closed them: the main thread for every resource that owns window objects.
class ResourceTable {
public:
    std::expected<ResourceId, std::string> add(std::string_view window, std::shared_ptr<Resource> resource);
    // The id under which the window holds `resource`, adding it when it holds
    // none (an item a page reaches through its menu).
    std::expected<ResourceId, std::string> id_for(std::string_view window,
                                                  const std::shared_ptr<Resource>& resource);

    // The window's resource `id` as a T; `what` names a T for the refusal
    // ("an image").
    template <typename T>
    std::expected<std::shared_ptr<T>, std::string> get(std::string_view window, ResourceId id,
                                                       std::string_view what) const {
        auto found = find(window, id);
        if (!found) return std::unexpected(std::move(found.error()));
        auto typed = std::dynamic_pointer_cast<T>(*found);
        if (!typed) return std::unexpected(not_a(id, what));
        return typed;
    }

    std::expected<void, std::string> close(std::string_view window, ResourceId id);
    // Every resource of the window (its page went away).
    void forget_window(std::string_view window);

private:
    std::expected<std::shared_ptr<Resource>, std::string> find(std::string_view window, ResourceId id) const;
    static std::string not_a(ResourceId id, std::string_view what);

    mutable std::mutex mutex_;  // "page resources"; never held while a resource goes
    mutable WindowIds<std::shared_ptr<Resource>> ids_{kMaxPageResources};
};

// The application's table, made on first use.
std::shared_ptr<ResourceTable> resource_table(const AppHandle& app);

// "This window has no resource 7."
std::string no_such_resource(ResourceId id);

}  // namespace trelvin::desktop
