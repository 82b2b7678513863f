#pragma once
// What reviews, cross-reviews and checks reach of the rest of the
// application: the runtime, the events, the tabs and their agents, the
// stores of reviews, cross-reviews and checks, the paired phones and the
// application's end. The application state fills it once at start and
// holds it; a task holds it only weakly while it sleeps.
#include <memory>

#include "async/runtime.hpp"
#include "cancel/cancel.hpp"
#include "events/event_sink.hpp"
#include "phone/notices.hpp"
#include "review/checks/checks.hpp"
#include "review/cross_review/cross_reviews.hpp"
#include "review/store.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/manager.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::review {

struct ReviewServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    // Opening, prompting and closing tabs, and the configuration in force.
    std::shared_ptr<tabs::TabServices> tabs;
    // The code reviews of every chat ("reviews lock" inside).
    std::shared_ptr<ReviewStore> reviews;
    std::shared_ptr<CrossReviews> cross_reviews;
    std::shared_ptr<Checks> checks;
    // Where a tab's notices go; none: they are not sent.
    std::shared_ptr<sessions::AgentEvents> agent_events;
    // Told of a failed check; none: nobody is.
    std::shared_ptr<phone::PhoneNotices> phone;
    // Whether the tool bridge listens, and with it review_reply.
    bool bridge_listens = false;
    // Cancelled once, when the application shuts down.
    std::shared_ptr<CancelToken> shutdown;
};

using ReviewServicesPtr = std::shared_ptr<ReviewServices>;

}  // namespace trelvin::app::review
