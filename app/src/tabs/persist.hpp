#pragma once
// The tab's conversation kept twice: in memory for the turn flow and, unless
// the tab is incognito, in sessions.db for saved conversations and search.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "provider/message.hpp"
#include "session/store.hpp"
#include "sessions/session.hpp"
#include "sessions/tab_messages.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kNewSessionTitle = "New session";
inline constexpr std::size_t kTitleChars = 48;
inline constexpr std::string_view kPersistErrorEvent = "persist-error";

// A leading routing header dropped, then the first 48 characters.
std::string title_rule(std::string_view source);
// What the person typed of a prompt: the window adds what they were looking
// at for the agent's sake, which titles and checkpoint labels leave out.
std::string_view without_looking_at(std::string_view text);

// Appends the message to the tab's conversation and stores it, creating
// the stored conversation (and the tab's saved_id) with its first message.
// `first_prompt` names a tab still called "New session". Failures are
// reported, never returned. A failure that may pass (a full disk) keeps the
// message, and those after it, to be stored in order at the next message
// or by a retry on a timer; the person is told once that history is not
// being saved.
boost::asio::awaitable<void> persist_messages(TabServices& services, sessions::Session& tab,
                                              provider::Message message, std::string first_prompt);

// The turn's answer: as persist_messages, and it takes the place of the
// copy stored while it streamed.
boost::asio::awaitable<void> persist_reply(TabServices& services, sessions::Session& tab,
                                           provider::Message message, std::string first_prompt);

// Stores `message`, the answer so far, over the previous copy of the
// streaming answer (the first time as a new row). Skipped, false, while
// earlier messages wait to be stored, before the conversation is, or when
// `streaming` (asked under the conversation's lock) says the answer has
// ended and is stored whole.
boost::asio::awaitable<bool> store_streamed_reply(async::Runtime& runtime, sessions::Session& tab,
                                                  const session::SessionStore& store,
                                                  const provider::Message& message,
                                                  const std::function<bool()>& streaming);

// How long a retry of messages that could not be stored waits (30 s);
// tests shorten it.
void set_unsaved_retry_interval(std::chrono::milliseconds interval);

// A tab still titled exactly "New session" takes its title from the prompt.
boost::asio::awaitable<void> title_from_prompt(sessions::Session& tab, std::string_view prompt);

using sessions::text_message;

// persist_messages for the subsystems below the tabs.
std::shared_ptr<sessions::TabMessages> tab_messages(std::weak_ptr<TabServices> services);

}  // namespace trelvin::app::tabs
