/*
 * Keeps the resources of each window under ids, with one mutex around the id table. Lookups and
 * removals take both window and id, and a pair that is not there gives an error text. Removal
 * moves the table's share out under the lock and drops it afterwards.
 */
#include "ipc/resources.hpp"

#include <fmt/format.h>

namespace trelvin::desktop {

std::string no_such_resource(ResourceId id) { return fmt::format("This window has no resource {}.", id); }

std::string ResourceTable::not_a(ResourceId id, std::string_view what) {
    return fmt::format("Resource {} is not {}.", id, what);
}

std::expected<ResourceId, std::string> ResourceTable::add(std::string_view window,
                                                          std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    auto id = ids_.add(window, std::move(resource));
    if (!id)
        return std::unexpected(fmt::format(
            "This window holds {} resources, as many as it may; close some of them first.", ids_.limit()));
    return *id;
}

std::expected<ResourceId, std::string> ResourceTable::id_for(std::string_view window,
                                                             const std::shared_ptr<Resource>& resource) {
    {
        // The lock has to end with this block, since add takes the same mutex and it is not
        // recursive.
        std::lock_guard lock(mutex_);
        std::optional<ResourceId> held;
        ids_.each(window, [&](ResourceId id, const std::shared_ptr<Resource>& r) {
            // add does not look for duplicates, so a window may hold one resource under several
            // ids; the first one visited is used.
            if (!held && r == resource) held = id;
        });
        if (held) return *held;
    }
    return add(window, resource);
}

std::expected<std::shared_ptr<Resource>, std::string> ResourceTable::find(std::string_view window,
                                                                          ResourceId id) const {
    std::lock_guard lock(mutex_);
    // Hands back a shared pointer of its own, so the resource lives on for the caller even if its
    // id is closed meanwhile.
    if (auto* found = ids_.find(window, id)) return *found;
    return std::unexpected(no_such_resource(id));
}

std::expected<void, std::string> ResourceTable::close(std::string_view window, ResourceId id) {
    // Declared outside the block so that a resource's destructor runs unlocked; one that called
    // back into this table would otherwise deadlock.
    std::optional<std::shared_ptr<Resource>> gone;
    {
        std::lock_guard lock(mutex_);
        gone = ids_.take(window, id);
    }
    if (!gone) return std::unexpected(no_such_resource(id));
    return {};
}

void ResourceTable::forget_window(std::string_view window) {
    std::vector<std::shared_ptr<Resource>> gone;
    {
        std::lock_guard lock(mutex_);
        gone = ids_.take_all(window);
    }
}

std::shared_ptr<ResourceTable> resource_table(const AppHandle& app) {
    return app.state().get_or_make<ResourceTable>();
}

}  // namespace trelvin::desktop
