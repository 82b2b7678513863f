#pragma once
// What a page is handed ids for (resources such as images and menus, event
// listeners): numbered per window from 1 and never used again while the
// process runs, so an id a page kept after closing its resource cannot reach
// a newer one, and found only under the window they were handed to, so one
// window cannot use another's. Not locked: its owners are.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::desktop {

using PageId = std::uint32_t;

template <typename T>
class WindowIds {
public:
    // At most `limit` entries per window, so that a page that never closes
    // what it asks for cannot grow the backend without bound.
    explicit WindowIds(std::size_t limit) : limit_(limit) {}

    // None when the window already holds `limit` entries.
    std::optional<PageId> add(std::string_view window, T value) {
        Page& page = pages_[std::string(window)];
        if (page.entries.size() >= limit_ || page.next == 0) return std::nullopt;
        const PageId id = page.next++;
        page.entries.emplace(id, std::move(value));
        return id;
    }

    T* find(std::string_view window, PageId id) {
        auto page = pages_.find(window);
        if (page == pages_.end()) return nullptr;
        auto it = page->second.entries.find(id);
        return it == page->second.entries.end() ? nullptr : &it->second;
    }

    // The entry's value, taken out; none when the window has no such id.
    std::optional<T> take(std::string_view window, PageId id) {
        auto page = pages_.find(window);
        if (page == pages_.end()) return std::nullopt;
        auto it = page->second.entries.find(id);
        if (it == page->second.entries.end()) return std::nullopt;
        T value = std::move(it->second);
        page->second.entries.erase(it);
        return value;
    }

    // Every entry of the window, taken out; its numbering goes on.
    std::vector<T> take_all(std::string_view window) {
        std::vector<T> out;
        auto page = pages_.find(window);
        if (page == pages_.end()) return out;
        for (auto& [id, value] : page->second.entries) out.push_back(std::move(value));
        page->second.entries.clear();
        return out;
    }

    // The window's entries in the order they were added.
    template <typename F>
    void each(std::string_view window, F&& fn) const {
        auto page = pages_.find(window);
        if (page == pages_.end()) return;
        for (const auto& [id, value] : page->second.entries) fn(id, value);
    }

    std::size_t limit() const { return limit_; }

private:
    struct Page {
        PageId next = 1;
        std::map<PageId, T> entries;
    };
    std::size_t limit_;
    std::map<std::string, Page, std::less<>> pages_;
};

}  // namespace trelvin::desktop
