/*
 * Carries one prompt from admission to its recorded end, and handles the request to stop it.
 * send_prompt passes the gate, starts the agent, takes a turn number under turn_mutex and sends
 * the prompt, while two background tasks watch its `finished` token: one bounds the wait after a
 * stop, the other stores the growing answer. The number settles ownership of the tab: before later
 * reads of the shared reply buffer a turn compares its number with tab.turn, and withdraws when a
 * newer turn has taken over. stop_turn ends no turn itself; it cancels the tab's token and raises
 * the gate's generation, and send_prompt then winds down.
 */
#include "tabs/turn.hpp"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include "sessions/agent_events.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "sessions/subagents.hpp"
#include "sessions/tab_info.hpp"
#include "sessions/turn_running.hpp"
#include "tabs/channel_turns.hpp"
#include "tabs/persist.hpp"
#include "tabs/start_agent.hpp"
#include "tabs/turn_accounting.hpp"
#include "tabs/turn_gate.hpp"
#include "tabs/usage_limit.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using sessions::TabStatus;
using sessions::TranscriptRole;
namespace agent_event = sessions::agent_event;

// An event that cannot be written as a payload is still emitted, with an empty payload, so the
// tab's listeners hear that something happened.
void send_event(TabServices& services, const std::string& tab, const sessions::AgentEvent& event) {
    const auto& app = services.hosts().app;
    if (!app || !app->agent_events) return;
    auto payload = sessions::write_agent_event(tab, event);
    app->agent_events->emit_agent_event(tab, payload ? std::optional(std::move(*payload)) : std::nullopt);
}

// The status is set before the event goes out, so a listener that reads the tab on the event finds
// the new status.
boost::asio::awaitable<void> set_status(TabServices& services, sessions::Session& tab, TabStatus status) {
    co_await sessions::set_tab_status(tab, status);
    co_await sessions::emit_session_event(services.manager(), services.events(), tab);
}

// After the tab's token is cancelled the agent has the grace period to
// answer its prompt; then the turn stops waiting for it.
boost::asio::awaitable<void> stop_after_grace(std::shared_ptr<CancelToken> tab_cancel,
                                              std::shared_ptr<CancelToken> finished,
                                              std::shared_ptr<CancelToken> stop,
                                              std::chrono::steady_clock::duration grace) {
    // The `||` ends with the wait that completes first and cancels the other: index 0 is the tab's
    // token, index 1 the end of the turn. A turn that ends without a stop leaves here and no timer
    // is made.
    auto first = co_await (tab_cancel->cancelled() || finished->cancelled());
    if (first.index() == 1) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, grace);
    auto second = co_await (timer.async_wait(boost::asio::use_awaitable) || finished->cancelled());
    // Index 0 means the grace period ran out with the prompt still unanswered. `stop` is the token
    // send_prompt gave to acp::prompt, so this is what releases a turn whose agent ignores the
    // cancel.
    if (second.index() == 0) stop->cancel();
}

// The turn's own cancel token; a token an earlier stop cancelled is
// replaced, so a new turn is not stopped by it.
std::shared_ptr<CancelToken> turn_token(sessions::Session& tab) {
    // stop_turn copies the pointer under this same mutex, so it gets either the old token or the
    // new one. Tasks of an earlier turn keep their own shared pointer to the old token.
    std::lock_guard lock(tab.cancel_mutex);
    if (tab.cancel->is_cancelled()) tab.cancel = std::make_shared<CancelToken>();
    return tab.cancel;
}

// Taking the text and emptying the buffer are one step under the reply mutex, so no piece is both
// taken here and left for the next reader. send_prompt calls this with turn_mutex held, which
// keeps the lock order turn, then reply.
std::string take_reply(sessions::HostedAgent& agent) {
    std::lock_guard lock(agent.reply->mutex);
    return std::exchange(agent.reply->text, std::string());
}

// The reply as stored: its text with the turn's tool calls and reasoning
// where they came, so a conversation shown again has its tool rows and its
// Thinking folds.
provider::Message reply_with_calls(const std::string& reply, std::vector<sessions::StoredCall> calls,
                                   std::vector<sessions::StoredThought> thoughts = {}) {
    provider::Message message;
    message.role = provider::Role::Assistant;
    // `from` is how many bytes of the reply are already placed; the positions of calls and
    // thoughts are offsets into the same text.
    std::size_t from = 0;
    // The clamp keeps a position behind `from` from repeating text and one past the end from
    // making substr throw. With a reply of 10 bytes and `from` at 4, position 2 becomes 4 and adds
    // nothing, while 99 becomes 10 and adds the last 6 bytes.
    auto text_to = [&](std::size_t at) {
        at = std::clamp(at, from, reply.size());
        if (at > from) message.content.push_back(provider::Text{reply.substr(from, at - from)});
        from = at;
    };
    // Reasoning is kept beside the content, not in it; each entry says by index which content
    // block it stands before.
    json::ordered_json thinking = json::ordered_json::array();
    std::size_t next_thought = 0;
    // The reasoning that came before the call numbered `count`.
    auto thoughts_to = [&](std::size_t count, std::size_t limit) {
        // Goes on from where the last call stopped, so each thought is placed once. It halts at
        // the first thought with a higher call count, and so relies on the thoughts being in the
        // order they came.
        for (; next_thought < thoughts.size() && thoughts[next_thought].calls <= count; ++next_thought) {
            sessions::StoredThought& thought = thoughts[next_thought];
            // The limit is the position of the call about to be placed: text that came after that
            // call must not be pulled in front of it.
            text_to(std::min(thought.at, limit));
            json::ordered_json one = json::ordered_json::object();
            // The text ahead of the thought has just been placed, so the next block pushed gets
            // this index. For the reply "abcdef" with a thought at 3 and a call at 6, "abc" is
            // block 0, `before` is 1, "def" becomes block 1 and the call block 2.
            one["before"] = message.content.size();
            one["text"] = std::move(thought.text);
            thinking.push_back(std::move(one));
        }
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        sessions::StoredCall& call = calls[i];
        thoughts_to(i, call.at);
        text_to(call.at);
        message.content.push_back(std::move(call.use));
        // A call that has no result is stored as its use alone, as can happen in a copy taken
        // while the answer still streams.
        if (call.result) message.content.push_back(std::move(*call.result));
    }
    // The largest count lets through the thoughts that are left, those after the last call, before
    // the tail of the text is placed.
    thoughts_to(std::numeric_limits<std::size_t>::max(), reply.size());
    text_to(reply.size());
    if (!thinking.empty()) message.thinking = std::move(thinking);
    return message;
}

// A streaming answer is looked at four times a second and stored at most
// once a second, or sooner once 64 KB more have come, so a crash loses no
// more than the last second of it.
constexpr auto kStreamPoll = std::chrono::milliseconds(250);
constexpr auto kStreamEvery = std::chrono::seconds(1);
constexpr std::size_t kStreamBytes = 64 * 1024;

// Tells whether more has come without copying the answer. All three sizes are compared, so a new
// tool call or more reasoning counts as a change even when the text has not grown.
struct AnswerSize {
    std::size_t text = 0;
    std::size_t calls = 0;
    std::size_t thinking = 0;
    bool operator==(const AnswerSize&) const = default;
};

// How much of the answer has come, or none once a newer turn has the tab
// (the buffer is then no longer this turn's). Lock order: turn, reply.
std::optional<AnswerSize> answer_size(sessions::Session& tab, const sessions::HostedAgent& agent,
                                      std::uint64_t number) {
    AnswerSize size;
    {
        std::lock_guard lock(tab.turn_mutex);
        if (tab.turn != number) return std::nullopt;
        std::lock_guard reply(agent.reply->mutex);
        size.text = agent.reply->text.size();
    }
    // The turn lock is released before the calls lock is taken, so these two counts may be
    // slightly newer than the text size.
    std::lock_guard calls(agent.calls->mutex);
    size.calls = agent.calls->stored.size();
    size.thinking = agent.calls->thought_bytes;
    return size;
}

// Copies the buffers and leaves them full, because the end of the turn still has to take the whole
// answer from them. The number is compared again since a newer turn may have come after
// answer_size looked.
std::optional<provider::Message> answer_so_far(sessions::Session& tab, const sessions::HostedAgent& agent,
                                               std::uint64_t number) {
    std::string text;
    {
        std::lock_guard lock(tab.turn_mutex);
        if (tab.turn != number) return std::nullopt;
        std::lock_guard reply(agent.reply->mutex);
        text = agent.reply->text;
    }
    std::vector<sessions::StoredCall> calls;
    std::vector<sessions::StoredThought> thoughts;
    {
        std::lock_guard lock(agent.calls->mutex);
        calls = agent.calls->stored;
        thoughts = agent.calls->thoughts;
    }
    return reply_with_calls(text, std::move(calls), std::move(thoughts));
}

// Whether the turn still streams: not ended, and no newer turn has the tab.
// Built outside the coroutine (g++ 12 mishandles captures inside them).
std::function<bool()> still_streaming(sessions::SessionPtr tab, std::shared_ptr<CancelToken> finished,
                                      std::uint64_t number) {
    // The tab is captured as a shared pointer, so the session outlives later calls of this
    // function. The token is asked first and needs no turn lock.
    return [tab = std::move(tab), finished = std::move(finished), number] {
        if (finished->is_cancelled()) return false;
        std::lock_guard lock(tab->turn_mutex);
        return tab->turn == number;
    };
}

// Keeps the turn's answer in the store while it streams, until the turn
// ends (`finished`) or a newer turn takes the tab over; the whole answer
// then takes the copy's place.
boost::asio::awaitable<void> keep_streaming_answer(async::Runtime& runtime, sessions::SessionPtr tab,
                                                   session::SessionStore store, sessions::HostedAgent agent,
                                                   std::uint64_t number,
                                                   std::shared_ptr<CancelToken> finished) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    AnswerSize stored;
    // Counting from now means the first copy is stored after about a second, or sooner if 64 KB
    // come before that.
    auto last = std::chrono::steady_clock::now();
    const std::function<bool()> streaming = still_streaming(tab, finished, number);
    for (;;) {
        timer.expires_after(kStreamPoll);
        auto woke = co_await (timer.async_wait(boost::asio::use_awaitable) || finished->cancelled());
        if (woke.index() == 1) co_return;
        const auto size = answer_size(*tab, agent, number);
        if (!size) co_return;
        // Nothing new has come, or the text is shorter than the stored copy. The second means the
        // buffer was emptied since, and storing it would put less text in place of more.
        if (*size == stored || size->text < stored.text) continue;
        const auto now = std::chrono::steady_clock::now();
        // Both limits must be unmet to wait on. With 10,000 bytes stored 250 ms ago, a text of
        // 40,000 waits, while one of 80,000 is past 10,000 + 65,536 and is stored at once.
        if (now - last < kStreamEvery && size->text < stored.text + kStreamBytes) continue;
        auto message = answer_so_far(*tab, agent, number);
        if (!message) co_return;
        const bool kept = co_await store_streamed_reply(runtime, *tab, store, *message, streaming);
        // `size` was read before the copy was made, so the copy may already hold more; the next
        // poll then sees a difference and stores again. When the copy was not kept, `stored` stays
        // but `last` still moves, so a retry also waits its second or its 64 KB.
        if (kept) stored = *size;
        last = now;
    }
}

// The first prompt of a conversation gets the full style text, later ones the reminder.
boost::asio::awaitable<std::optional<std::string>> composed_style(TabServices& services, bool first) {
    const auto config = co_await services.config();
    const auto& style = config->style;
    co_return first ? config::style_prompt(style.terse, style.lean)
                    : config::style_reminder(style.terse, style.lean);
}

// The order is note, style, prompt, with a blank line after each part that is present; with
// neither, the text is the prompt unchanged.
std::string compose(std::optional<std::string> note, std::optional<std::string> style,
                    const std::string& prompt) {
    std::string text;
    for (auto* part : {&note, &style}) {
        if (!*part) continue;
        text += **part;
        text += "\n\n";
    }
    return text + prompt;
}

// Refusal of the last check before sending, or none.
boost::asio::awaitable<std::optional<std::string>> check_turn_allowed(TabServices& services,
                                                                      sessions::Session& tab,
                                                                      const TurnHold& hold) {
    if (auto refused = gate_refusal(tab, hold)) co_return refused;
    const auto caps = services.manager().neighbours().current_caps();
    const std::string day = sessions::today_local();
    // Copied out of the lock, so the refusal text is put together after the tab's state is
    // released.
    sessions::SpendStatus status;
    {
        auto state = co_await tab.state.read();
        status = sessions::spend_status_of(*state, caps, day);
    }
    if (status.paused) co_return cap_refusal(status.tokens, status.usd, status.cap.tokens, status.cap.usd);
    co_return std::nullopt;
}

bool gate_closed(sessions::Session& tab) {
    std::lock_guard lock(tab.gate_mutex);
    return tab.gate.closed;
}

// Both arguments are taken by value: the task is spawned, and may still run when the turn that
// started it has returned.
boost::asio::awaitable<void> refresh_checkpoint(std::shared_ptr<archive::CheckpointStore> store,
                                                std::string id) {
    co_await archive::checkpoint_changed_files(*store, std::move(id));
}

// The checkpoint's changed files are counted once the turn is over, in the
// background: the turn's answer does not wait for git.
void spawn_checkpoint_refresh(TabServices& services, std::shared_ptr<archive::CheckpointStore> store,
                              std::optional<std::string> id) {
    if (!store || !id) return;
    services.manager().runtime().spawn(refresh_checkpoint(std::move(store), std::move(*id)));
}

// A failure wins over the status. Without one, Idle can only mean a cancelled prompt, since
// send_prompt ends with Idle in that case alone.
TurnEnd turn_end(const std::optional<std::string>& failure, TabStatus status) {
    if (failure) return TurnEnd::failed(*failure);
    return status == TabStatus::Idle ? TurnEnd::cancelled() : TurnEnd::ended();
}

// The agent is taken out under the write lock and closed after the lock is released, so others
// need not wait for the close. A second call finds null and returns.
boost::asio::awaitable<void> close_hosted(sessions::Session& tab) {
    std::shared_ptr<sessions::HostedAgent> agent;
    {
        auto hosted = co_await tab.hosted.write();
        agent = std::exchange(*hosted, nullptr);
    }
    if (!agent) co_return;
    std::string reason(kAgentClosed);
    co_await agent->connection->close_agent(std::move(reason));
}

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, ImageAttachment& out) {
    return json::read_record(
        node, "struct ImageAttachment",
        {json::required("media_type", out.media_type), json::required("data", out.data)});
}

// A reply of only white space counts as no answer, while a single tool call is enough to give no
// notice.
std::optional<std::string> no_answer_notice(std::string_view agent, std::string_view stop_reason,
                                            std::string_view reply, std::size_t tool_calls) {
    if (tool_calls > 0 || !util::trim(reply).empty()) return std::nullopt;
    return fmt::format(
        "{} ended its turn without an answer or a tool call (stop reason: {}). It may be out of quota, "
        "signed "
        "out, or unable to reach its model.",
        agent, stop_reason);
}

// Expects that one of the caps has been reached. Money is named first: 5.20 used against a cap of
// 5.00 gives the dollar text even if the tokens are over too. With `cap_usd` at 0 the money test
// is skipped and the token text is given.
std::string cap_refusal(std::uint64_t tokens, double usd, std::uint64_t cap_tokens, double cap_usd) {
    if (cap_usd > 0 && usd >= cap_usd)
        return fmt::format("{}This tab has used ${:.2f} today, over your ${:.2f} cap (list-price estimate).",
                           kNotSent, usd, cap_usd);
    return fmt::format("{}This tab has used {} tokens today, over your {} token cap.", kNotSent, tokens,
                       cap_tokens);
}

// Up to the call of acp::prompt the turn can still be refused, and each way out has to undo what
// was done by then: the Working status, the checkpoint, the hold on the channel item. After that
// call the turn is recorded and announced, unless a newer one has replaced it.
boost::asio::awaitable<std::expected<void, std::string>> send_prompt(TabServices& services,
                                                                     sessions::SessionPtr tab,
                                                                     TurnInput input) {
    using Out = std::expected<void, std::string>;
    const auto& timings = services.turn_timings;
    const std::string& prompt = input.prompt;

    // Only the system writes a header, as the first line of the prompts it
    // delivers: the tag names the channel item the turn answers.
    const auto channels = services.channel_turns();
    std::optional<std::string> tag;
    if (auto header = channels::parse_channel_header(prompt)) tag = std::string(*header);

    std::shared_ptr<ChannelTurns> gate_channels;
    // Only a prompt with a header takes its channels along to the gate; others wait there without
    // them.
    if (tag) gate_channels = channels;
    auto admitted = co_await enter_gate(tab, tag.has_value(), timings.admission_wait, gate_channels, tag);
    if (!admitted) {
        const GateRefusal refusal = admitted.error();
        // The 0 stands where the bound turn's number goes later, as no turn is bound yet. An ask
        // refused as withdrawn is not released.
        if (channels && tag && refusal != GateRefusal::Withdrawn)
            co_await channels->release_ask(*tag, tab->id, 0);
        co_return Out(std::unexpect, refusal_text(refusal, tag.value_or("")));
    }
    TurnHold hold = std::move(*admitted);

    // Asked before the prompt is stored: the answer decides both whether the tab gets its title
    // from this prompt and which style text goes with it.
    bool first = false;
    {
        auto conversation = co_await tab->conversation.lock();
        first = !conversation->begun();
    }
    if (first) co_await title_from_prompt(*tab, prompt);
    co_await services.prompt_taken(tab, prompt);

    co_await set_status(services, *tab, TabStatus::Working);

    auto started = co_await start_hosted_agent(services, tab);
    if (!started) {
        // A failed start is told everywhere a turn's end would be: transcript, status, window,
        // discussion floor. A channel ask gets the failure as its answer, and the hold moves
        // along, so the tab stays held until that is delivered.
        const std::string& why = started.error();
        tab->transcript.note(TranscriptRole::Error, std::string(kCouldNotStart) + why);
        co_await set_status(services, *tab, TabStatus::Failed);
        if (const auto& app = services.hosts().app; app && app->agent_events)
            app->agent_events->emit_agent_entry(tab->id, agent_event::Failed{why});
        services.start_discussion_floor(tab, why);
        if (channels && tag) channels->start_answer(tab, tag, "", why, std::move(hold));
        co_return Out(std::unexpect, std::string(kNotSent) + why);
    }
    sessions::HostedAgent agent = std::move(*started);

    // The turn is tied to its channel item, and takes over the item the tab
    // was still answering.
    std::optional<channels::TurnBinding> binding;
    if (channels) {
        auto bound = co_await channels->bind_turn(tab->id, prompt);
        if (!bound) {
            // The status was set to Working above, so it has to be put back before leaving.
            co_await set_status(services, *tab, TabStatus::Idle);
            co_return Out(std::unexpect, std::string(kWithdrawn) + bound.error());
        }
        binding = std::move(*bound);
    }
    // The turn takes over the tab: its number is the latest, and what the
    // reply buffer holds belongs to the turn it replaces.
    std::uint64_t number = 0;
    std::string earlier_reply;
    {
        // Raising the number and taking the old text are one locked step. An earlier turn that
        // reaches its own check afterwards finds another number and returns without reporting, so
        // its text must be dealt with here.
        std::lock_guard lock(tab->turn_mutex);
        number = ++tab->turn;
        earlier_reply = take_reply(agent);
    }
    // A stop asked before this turn: an empty answer may be the stopped
    // turn's end arriving late, not an agent out of quota.
    bool after_stop = false;
    {
        // Has to be read before turn_token, which replaces a cancelled token and with it the trace
        // of the stop.
        std::lock_guard lock(tab->cancel_mutex);
        after_stop = tab->cancel->is_cancelled();
    }
    const auto cancel = turn_token(*tab);
    // Declared outside the branch so that the guard lasts until send_prompt returns.
    std::optional<ChannelUpdateGuard> update_guard;
    if (binding) {
        update_guard.emplace(channels, tab->id, binding->turn);
        co_await channels->ask_started(prompt);
    }
    {
        // Must be done before the streaming task starts, or its copies and the tool count at the
        // end would include an earlier turn's calls.
        std::lock_guard lock(agent.calls->mutex);
        agent.calls->ids.clear();
        agent.calls->stored.clear();
        agent.calls->thoughts.clear();
        agent.calls->thought_bytes = 0;
    }
    // The replaced turn's channel item is answered with what it had so far. The empty last
    // argument is the hold, which stays with this turn.
    if (binding && binding->previous)
        channels->start_answer(tab, binding->previous,
                               std::string(channels::text_after_or_all(earlier_reply, binding->start)),
                               std::nullopt, std::nullopt);
    if (!earlier_reply.empty()) {
        tab->transcript.note(TranscriptRole::Agent, earlier_reply);
        auto earlier_message = text_message(provider::Role::Assistant, earlier_reply);
        co_await persist_reply(services, *tab, std::move(earlier_message), prompt);
    }

    // The recorded length of the turn runs from here: it includes making the checkpoint, but not
    // the wait at the gate or the agent's start.
    const std::int64_t started_ms = static_cast<std::int64_t>(sessions::now_ms());
    const auto store = services.checkpoints();
    std::optional<std::string> checkpoint;
    // Made before the prompt goes out, so the checkpoint comes ahead of whatever the agent changes
    // in this turn.
    if (store) {
        std::optional<std::filesystem::path> space;
        {
            auto state = co_await tab->state.read();
            space = state->space;
        }
        checkpoint = co_await archive::create_checkpoint(*store, std::move(space), tab->id,
                                                         std::string(without_looking_at(prompt)), false);
    }
    auto style = co_await composed_style(services, first);
    std::optional<std::string> note;
    {
        // The note leaves the state as it is read, so it goes out with one prompt at most.
        auto state = co_await tab->state.write();
        note = std::exchange(state->note, std::nullopt);
    }
    const std::string text = compose(std::move(note), std::move(style), prompt);

    // Asked this late because the agent's start, the checkpoint and other waits lie between the
    // gate and here, time enough for a stop or for the cap to be reached.
    auto refused = co_await check_turn_allowed(services, *tab, hold);
    if (!refused && channels && tag) {
        const bool taken = co_await channels->wait_taken(*tag, tab->id);
        if (!taken) refused = std::string(kWithdrawn) + *tag;
    }
    if (refused) {
        // The prefix of the text is the switch: a refusal starting with kNotSent releases the ask,
        // one starting with kWithdrawn does not. A new refusal text has to begin accordingly.
        if (channels && tag && binding && refused->starts_with(kNotSent))
            co_await channels->release_ask(*tag, tab->id, binding->turn);
        // No turn follows this checkpoint, so it is not kept.
        if (checkpoint) co_await archive::forget_checkpoints(*store, *checkpoint);
        // If the gate was closed in the meantime, the agent started above would otherwise stay
        // hosted in a closed tab.
        if (gate_closed(*tab)) co_await close_hosted(*tab);
        if (channels) (void)channels->take_answer(tab->id, "");
        co_await set_status(services, *tab, TabStatus::Idle);
        co_return Out(std::unexpect, std::move(*refused));
    }

    // Stored and shown is the prompt as it came; the note and the style are only in `text`, which
    // goes to the agent.
    auto prompt_message = text_message(provider::Role::User, prompt);
    co_await persist_messages(services, *tab, std::move(prompt_message), prompt);
    tab->transcript.note(TranscriptRole::You, prompt);
    if (input.origin) {
        json::ordered_json echo = json::ordered_json::object();
        echo["session"] = tab->id;
        echo["kind"] = "prompt";
        echo["text"] = prompt;
        echo["origin"] = *input.origin;
        if (const auto& app = services.hosts().app; app && app->agent_events)
            app->agent_events->emit_agent_update(tab->id, std::move(echo));
    }

    // Shared pointers, because the spawned tasks hold these tokens independently of this
    // coroutine.
    auto finished = std::make_shared<CancelToken>();
    auto stop = std::make_shared<CancelToken>();
    services.manager().runtime().spawn(stop_after_grace(cancel, finished, stop, timings.stop_grace));
    // Without a history store the turn runs on, just with no copies made on the way. The task's
    // own `agent` points to the same reply and call buffers as this one.
    if (auto history = co_await sessions::history_store(services.manager(), *tab))
        services.manager().runtime().spawn(keep_streaming_answer(
            services.manager().runtime(), tab, std::move(*history), agent, number, finished));
    auto result =
        co_await acp::prompt(*agent.connection, agent.session_id, text, std::move(input.images), stop);
    // Must come before the early return for a replaced turn below: without it, stop_after_grace
    // would go on waiting in a turn that nobody stops.
    finished->cancel();

    std::string agent_key;
    {
        auto state = co_await tab->state.read();
        agent_key = state->acp_agent.value_or(std::string(kDefaultAgent));
    }
    // A failed prompt gives no entries, so it adds nothing to the spend. The spend is counted
    // ahead of the number check, so a turn that was replaced still counts its tokens.
    const auto entries = result ? usage_entries(result->usage, agent_key) : std::vector<UsageEntry>{};
    co_await count_spend(services, tab, entries, agent);
    spawn_checkpoint_refresh(services, store, std::move(checkpoint));

    std::string reply;
    std::optional<std::pair<std::string, std::string>> answer;
    {
        // A newer turn needs this lock to raise the number, so between the check and the taking of
        // reply and answer the tab cannot change hands.
        std::lock_guard lock(tab->turn_mutex);
        // A newer turn took the tab over: it reports, this one does not.
        if (tab->turn != number) co_return Out();
        reply = take_reply(agent);
        if (channels) answer = channels->take_answer(tab->id, reply);
    }
    if (services.hosts().subagents) services.hosts().subagents->stop_subagents(tab->id, false);
    std::size_t tool_calls = 0;
    std::vector<sessions::StoredCall> stored_calls;
    std::vector<sessions::StoredThought> thoughts;
    {
        std::lock_guard lock(agent.calls->mutex);
        tool_calls = agent.calls->ids.size();
        stored_calls = std::exchange(agent.calls->stored, {});
        thoughts = std::exchange(agent.calls->thoughts, {});
        agent.calls->thought_bytes = 0;
    }
    std::optional<std::string> notice;
    // An empty answer is a fault of the agent only when nobody asked for a stop, be it before this
    // turn or during it.
    if (result && !result->cancelled() && !after_stop && !cancel->is_cancelled())
        notice = no_answer_notice(agent_key, result->stop_reason, reply, tool_calls);
    tab->transcript.note(TranscriptRole::Agent, reply);
    // A turn without text is still stored when it made calls or left reasoning.
    if (!reply.empty() || !stored_calls.empty() || !thoughts.empty()) {
        auto reply_message = reply_with_calls(reply, std::move(stored_calls), std::move(thoughts));
        // The window closes a turn the person stopped with this line.
        if (result && cancel->is_cancelled()) reply_message.notices.push_back("Stopped");
        co_await persist_reply(services, *tab, std::move(reply_message), prompt);
    }
    co_await sessions::save_rail(services.manager());

    std::optional<std::string> failure;
    TabStatus status = TabStatus::Done;
    if (!result) {
        // The agent's own words, without the kind's prefix.
        const auto& error = result.error();
        failure = error.kind() == CoreError::Kind::Provider ? error.text() : error.message();
        status = TabStatus::Failed;
    } else if (notice) {
        failure = std::move(notice);
        status = TabStatus::Failed;
    } else if (result->cancelled()) {
        status = TabStatus::Idle;
    }
    // The last value follows the agent's response, not the status: a turn failed only by the
    // notice is recorded as ok.
    TurnRecord record{entries, started_ms, static_cast<std::int32_t>(tool_calls), result.has_value()};
    co_await record_turn(services, *tab, std::move(record));
    if (failure) {
        tab->transcript.note(TranscriptRole::Error, *failure);
        send_event(services, tab->id, agent_event::Failed{*failure});
    } else {
        send_event(services, tab->id, agent_event::Done{});
    }
    co_await set_status(services, *tab, status);

    // An agent that stopped at its usage limit is sent its prompt again once
    // the limit has reset.
    const std::string& last_words = failure ? *failure : reply;
    // `last_words` refers to the failure or the reply itself, so this has to run before the reply
    // is moved into the follow-ups below.
    if (auto moment = limit_streaks().usage_limit_reset(tab->id, last_words, std::time(nullptr)))
        schedule_limit_retry(services, tab, number, prompt, *moment);

    // The tab stays held until its answer is in the channel.
    if (answer)
        channels->start_answer(tab, std::move(answer->first), std::move(answer->second), failure,
                               std::move(hold));
    services.start_turn_follow_ups(turn_end(failure, status), tab, std::move(reply), prompt);

    // A missing result has set `failure` above, so it can be dereferenced. A turn that failed only
    // by the notice returns success here; its failure has been announced already.
    if (!result) co_return Out(std::unexpect, std::move(*failure));
    co_return Out();
}

boost::asio::awaitable<std::expected<void, std::string>> stop_turn(TabServices& services,
                                                                   std::optional<std::string> session) {
    using Out = std::expected<void, std::string>;
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Out(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    // Copied under the lock and cancelled after it, so whatever the cancel wakes can take
    // cancel_mutex itself.
    std::shared_ptr<CancelToken> token;
    {
        std::lock_guard lock(tab->cancel_mutex);
        token = tab->cancel;
    }
    token->cancel();
    {
        std::lock_guard lock(tab->gate_mutex);
        // Raised under the gate's mutex and before the notify, so a prompt woken by it finds the
        // new generation.
        ++tab->gate.generation;
    }
    tab->gate_changed.notify_all();
    if (const auto& subagents = services.hosts().subagents) {
        subagents->cancel_subagents(tab->id);
        subagents->stop_subagents(tab->id, true);
    }
    // Copied out so the lock on the hosted agent is not held while the cancel is sent; the shared
    // pointer keeps the connection alive if the tab drops its agent meanwhile.
    std::shared_ptr<acp::AcpConnection> connection;
    std::string session_id;
    {
        auto hosted = co_await tab->hosted.read();
        if (*hosted) {
            connection = (*hosted)->connection;
            session_id = (*hosted)->session_id;
        }
    }
    // A dead agent does not make the stop fail.
    if (connection) (void)co_await acp::cancel_prompt(*connection, session_id);
    // No turn runs: a working or blocked status left behind (an agent that
    // went on after its turn ended) would never end by itself.
    if (!sessions::turn_running(*tab)) {
        bool cleared = false;
        {
            auto state = co_await tab->state.write();
            // Checked under the write lock, so a status that is not busy is left as it is and no
            // event goes out. Status, `waiting_on` and `touched` change in one step.
            if (sessions::is_busy(state->status)) {
                state->status = TabStatus::Idle;
                state->waiting_on.reset();
                state->touched = sessions::now_ms();
                cleared = true;
            }
        }
        if (cleared) co_await sessions::emit_session_event(services.manager(), services.events(), *tab);
    }
    co_return Out();
}

}  // namespace trelvin::app::tabs
