#pragma once
// What the channels reach of the rest of the application: their store and
// the runtime it saves on, the events, the open tabs and their agent
// events, the phones, the staged uploads, a tab's stored conversation and
// the application's end. What only the layers above know comes through
// ChannelHost, which the application implements.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "cancel/cancel.hpp"
#include "channels/store.hpp"
#include "channels/uploads.hpp"
#include "events/event_sink.hpp"
#include "phone/notices.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/manager.hpp"
#include "sessions/session.hpp"
#include "sessions/tab_messages.hpp"

namespace trelvin::app::channels {

class ChannelHost {
public:
    virtual ~ChannelHost() = default;
    // The tab's agent and model, as its answers are signed in a channel.
    virtual boost::asio::awaitable<std::string> agent_label(sessions::Session& tab) = 0;
};

struct ChannelServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<ChannelStore> store;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    // None: a failed answer's notice reaches no tab.
    std::shared_ptr<sessions::AgentEvents> agent_events;
    std::shared_ptr<phone::PhoneNotices> phone;
    std::shared_ptr<StagedUploads> staged_uploads;
    std::shared_ptr<sessions::TabMessages> messages;
    // Cancelled when the application ends: the retries asleep stop.
    std::shared_ptr<CancelToken> shutdown;
    std::shared_ptr<ChannelHost> host;
};

using ServicesPtr = std::shared_ptr<ChannelServices>;

}  // namespace trelvin::app::channels
