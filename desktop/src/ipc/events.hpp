#pragma once
// Named events of the application. An event goes to every window or to the
// window with one label, where the page's listeners get it (the shell
// batches what arrives during one turn of the main loop), and to the C++
// listeners of its name, which hear it whatever its target and wherever it
// was emitted: in C++ on any thread, or by a page, whose label they are
// told.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/main_thread.hpp"
#include "json/value.hpp"

namespace trelvin::desktop {

// The windows as the event bus reaches them; called on the main thread only.
// `text` is the payload's compact text, made before on the emitting thread,
// so a large payload does not hold up the main thread.
class WindowSink {
public:
    virtual ~WindowSink() = default;
    virtual void deliver_to_all(const std::string& event, const std::string& text) = 0;
    virtual void deliver_to(std::string_view label, const std::string& event, const std::string& text) = 0;
};

// A payload as a page reads it: compact, invalid UTF-8 replaced.
std::string event_payload_text(const json::ordered_json& payload);

using ListenerId = std::uint64_t;

class EventBus {
public:
    // Runs on the emitting thread, so it must be quick and must not block.
    using Handler = std::function<void(const json::ordered_json& payload)>;
    // Also told the label of the page that emitted the event; none when C++
    // emitted it.
    using SourcedHandler =
        std::function<void(const json::ordered_json& payload, std::optional<std::string_view> source)>;

    explicit EventBus(MainThread& main_thread);
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    ListenerId listen(std::string event, Handler handler);
    ListenerId listen_sourced(std::string event, SourcedHandler handler);
    void unlisten(ListenerId id);

    // Never fail and never block: the windows get the event on the main
    // thread, after the events this thread emitted before it.
    // `source` is the label of the emitting page; none for C++.
    void emit_all(std::string event, json::ordered_json payload, std::optional<std::string> source = {});
    void emit_to(std::string label, std::string event, json::ordered_json payload,
                 std::optional<std::string> source = {});
    // A payload already written as compact JSON by our own writers: windows
    // get the text as it is, and it is read into a value only when a C++
    // listener of the event is there to hear it.
    void emit_all_text(std::string event, std::string text);

    // Main thread only. Events for windows are dropped while none is attached.
    void attach_windows(WindowSink* sink);

private:
    struct Windows {
        WindowSink* sink = nullptr;  // touched on the main thread only
    };
    struct Listener {
        ListenerId id;
        SourcedHandler handler;
    };

    std::vector<std::shared_ptr<const Listener>> listeners_of(const std::string& event);
    void hear(const std::string& event, const json::ordered_json& payload,
              const std::optional<std::string>& source);
    void hear(const std::string& event, const std::vector<std::shared_ptr<const Listener>>& heard,
              const json::ordered_json& payload, const std::optional<std::string>& source);
    void deliver(std::optional<std::string> label, std::string event, std::string text);

    MainThread& main_thread_;
    std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();
    std::mutex mutex_;  // "event listeners"; never held while a handler runs
    std::map<std::string, std::vector<std::shared_ptr<const Listener>>, std::less<>> listeners_;
    ListenerId next_id_ = 1;
};

}  // namespace trelvin::desktop
