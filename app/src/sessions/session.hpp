#pragma once
// One open tab: a shared handle whose parts each have their own lock. Made
// only by add_tab; every part of the system holds the handle while it works
// on the tab.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/notifier.hpp"
#include "cancel/cancel.hpp"
#include "provider/message.hpp"
#include "sessions/guarded.hpp"
#include "sessions/tab_state.hpp"
#include "sessions/transcript.hpp"

namespace trelvin::app::sessions {

// Defined by the agent start, which owns their use.
struct HostedAgent;
struct AgentSignIn;

// Stored messages a tab keeps in memory past its unsaved ones: the older
// part of a long conversation is read back from the store when asked for.
inline constexpr std::size_t kHeldMessages = 100;

// The conversation as the prompt flow keeps it.
struct Conversation {
    std::optional<std::int64_t> id;
    // The newest messages; the `earlier` ones before them are only in the
    // store.
    std::vector<provider::Message> messages;
    std::size_t earlier = 0;
    // The last `unsaved` messages are not stored yet (a full disk): they are
    // stored, in order, before any later one.
    std::size_t unsaved = 0;
    // The first prompt of a conversation not yet stored, which names it.
    std::string title_source;
    // A retry of the unsaved messages is waiting on its timer.
    bool retrying = false;
    // The stored row of an answer kept as it streams, so a crash keeps what
    // had come; the message at `replaces_streamed` takes its place when it
    // is stored.
    std::optional<std::int64_t> streamed_row;
    std::optional<std::size_t> replaces_streamed;

    // Some message was ever kept, here or in the store.
    bool begun() const { return earlier > 0 || !messages.empty(); }

    // Past twice the held count, lets go of the oldest stored messages down
    // to it; unsaved ones, and any of a conversation not in the store, stay.
    void let_go_earlier() {
        if (!id || messages.size() <= 2 * kHeldMessages) return;
        const std::size_t stored = messages.size() - std::min(unsaved, messages.size());
        const std::size_t drop = std::min(messages.size() - kHeldMessages, stored);
        if (drop == 0) return;
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(drop));
        earlier += drop;
        // It names an unsaved message, which is never let go.
        if (replaces_streamed) *replaces_streamed -= std::min(*replaces_streamed, drop);
    }
};

// Admission of prompts into the tab.
struct Gate {
    // Raised by one by each stop.
    std::uint64_t generation = 0;
    std::uint32_t holders = 0;
    bool exclusive = false;
    bool closed = false;
};

class Session {
public:
    Session(std::string id, TabState state) : id(std::move(id)), state(std::move(state)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string id;
    AsyncShared<TabState> state;
    Transcript transcript;
    // The live agent connection; held for a whole agent start.
    AsyncShared<std::shared_ptr<HostedAgent>> hosted;

    std::mutex sign_in_mutex;  // "sign-in lock"
    std::shared_ptr<AgentSignIn> sign_in;

    std::mutex cancel_mutex;  // "cancel lock"
    std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();

    AsyncLocked<Conversation> conversation;

    std::mutex turn_mutex;  // "turn lock"
    std::uint64_t turn = 0;

    std::mutex gate_mutex;  // "gate"
    Gate gate;
    // Wakes every task waiting for the gate after a stop or a close.
    async::Notifier gate_changed;
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace trelvin::app::sessions
