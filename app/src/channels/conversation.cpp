/*
 * Carries questions from a channel to tabs and their answers back. A post is checked, its uploads
 * sealed and the message stored; the resulting deliveries are claimed for a tab and sent as
 * prompts. When a tab's turn ends, its answer is recorded under the tag and published, which may
 * start further deliveries. Events go out only after the store work they report has returned. An
 * answer or withdrawal that could not be stored is tried again by a background task.
 */
#include "channels/conversation.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <utility>

#include "channels/answers.hpp"
#include "channels/lapsed.hpp"
#include "channels/lifecycle.hpp"
#include "channels/on_store.hpp"
#include "channels/posting.hpp"
#include "events/tab_message.hpp"
#include "sessions/agent_events.hpp"
#include "sessions/manager.hpp"
#include "util/clock.hpp"

namespace trelvin::app::channels {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kNotYetPosted = "This answer did not reach the channel yet: ";

// What a background task keeps while it sleeps: the services only weakly, so a
// task still asleep when the runtime stops never frees the services from inside
// the runtime's own teardown.
struct Sleeper {
    // Copies the shutdown token and the wait times, so the task can sleep and count its attempts
    // without holding the services.
    explicit Sleeper(const ServicesPtr& services)
        : services(services), shutdown(services->shutdown), waits(services->store->waits) {}
    std::weak_ptr<ChannelServices> services;
    std::shared_ptr<CancelToken> shutdown;
    decltype(ChannelStore::waits) waits;

    // Sleeps for `wait`, then the services to work on; none when the
    // application ends first.
    asio::awaitable<ServicesPtr> pause(std::chrono::milliseconds wait) const {
        // Whichever ends first cancels the other; index 0 is the timer. The token is asked again
        // because it may be cancelled just as the timer runs out, and lock() still gives null if
        // the services are gone.
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        auto woke = co_await (timer.async_wait(asio::use_awaitable) || shutdown->cancelled());
        if (woke.index() != 0 || shutdown->is_cancelled()) co_return nullptr;
        co_return services.lock();
    }
};

void warn(const std::string& error) { std::fprintf(stderr, "warning: channels: %s\n", error.c_str()); }

void notify_phones(ChannelServices& services) { services.phone->notify_phones_changed(); }

// Only the event goes out here; the deliveries of a channel update are left to the caller.
void announce(ChannelServices& services, const ChannelUpdate& update) {
    if (const auto* thread = std::get_if<MentionThread>(&update))
        emit_mention(*services.events, *thread);
    else
        emit_channel(*services.events, std::get<ChannelDeliveries>(update).channel);
}

// Parameters are taken by value because the task outlives the call that spawned it. The strong
// pointer lives inside one pass of the loop, so it is released before the next sleep.
asio::awaitable<void> retry_tab_answer_task(Sleeper sleeper, std::string tag, std::string name,
                                            std::string label, std::string text, bool failed) {
    for (unsigned attempt = 0; attempt < sleeper.waits.retry_attempts; ++attempt) {
        auto services = co_await sleeper.pause(sleeper.waits.retry);
        if (!services) co_return;
        // Built anew in each pass, so the answer carries the time of the attempt that stored it.
        auto record = [tag, name, label, text, failed, now = now_seconds()](ChannelStore& store) {
            return record_tab_answer(store, tag, name, label, text, failed, now);
        };
        auto recorded = co_await on_store(services, std::move(record));
        // Only a store error leads to another attempt; an empty result means that nothing waits
        // under the tag any more, and the task ends.
        if (!recorded) continue;
        if (*recorded) co_await publish_channel_update(services, std::move(**recorded));
        co_return;
    }
}

// Works like the answer retry: it pauses first, since the caller has just failed, then tries until
// the store accepts the change or the attempts run out.
asio::awaitable<void> retry_dropped_wait_task(Sleeper sleeper, std::string tag) {
    for (unsigned attempt = 0; attempt < sleeper.waits.retry_attempts; ++attempt) {
        auto services = co_await sleeper.pause(sleeper.waits.retry);
        if (!services) co_return;
        auto drop = [tag, now = now_seconds()](ChannelStore& store) {
            return drop_channel_wait(store, tag, now);
        };
        auto dropped = co_await on_store(services, std::move(drop));
        if (!dropped) continue;
        if (*dropped) co_await publish_channel_update(services, std::move(**dropped));
        co_return;
    }
}

// A store error is logged and leads to another pause and look, up to check_attempts. A look that
// succeeds ends the task, even when it changed no channel.
asio::awaitable<void> channel_update_task(Sleeper sleeper, std::string tab, std::uint64_t turn) {
    for (unsigned attempt = 0; attempt < sleeper.waits.check_attempts; ++attempt) {
        auto services = co_await sleeper.pause(sleeper.waits.check);
        if (!services) co_return;
        auto look = [tab, turn](ChannelStore& store) { return interrupt_stale_waits(store, tab, turn); };
        auto changed = co_await on_store(services, std::move(look));
        if (!changed) {
            warn(changed.error());
            continue;
        }
        for (const Channel& channel : *changed) emit_channel(*services->events, channel);
        notify_phones(*services);
        co_return;
    }
}

}  // namespace

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
}

asio::awaitable<void> deliver_to_tab(ServicesPtr services, std::vector<Delivery> deliveries) {
    auto& manager = *services->sessions;
    for (Delivery& delivery : deliveries) {
        // Copied into a string, because the parsed header is a view into the prompt, which is
        // moved away further down. A prompt without a header gives an empty tag.
        const std::string tag(parse_channel_header(delivery.prompt).value_or(std::string_view()));
        sessions::SessionPtr tab;
        bool claimed = false;
        {
            // Held from finding the recipient to claiming the entry, so that no other holder of
            // this lock comes in between. The block ends before the prompt or the closing answer
            // goes out.
            auto guard = co_await manager.delivery_lock.lock();
            auto recipient = [tag](ChannelStore& store) { return channel_item_recipient(store, tag); };
            auto key = co_await on_store(services, std::move(recipient));
            // The recipient the store gives for the tag comes first; the delivery's own name is
            // the fallback.
            tab = co_await sessions::resolve_tab(manager, key.value_or(delivery.name));
            if (tab) {
                auto claim = [tag, id = tab->id](ChannelStore& store) {
                    return claim_channel_item(store, tag, id);
                };
                claimed = co_await on_store(services, std::move(claim));
            }
        }
        if (!tab) {
            auto closed = [tag, now = now_seconds()](ChannelStore& store) {
                // Recorded as failed, so it is neither a pass nor a call to other members: the
                // publish below comes back to this function with an empty list, and the recursion
                // ends there.
                return record_tab_answer(store, tag, "", "", kTabClosedAnswer, true, now);
            };
            auto answered = co_await on_store(services, std::move(closed));
            if (answered && *answered) co_await publish_channel_update(services, std::move(**answered));
            continue;
        }
        if (!claimed) continue;
        events::TabMessage message;
        message.id = tab->id;
        message.text = std::move(delivery.prompt);
        message.replace = "mention:" + tag;
        events::emit_tab_message(*services->events, message);
    }
    // Sent once after the whole list, even an empty one; channel_post relies on this for its phone
    // notice.
    notify_phones(*services);
}

asio::awaitable<void> publish_channel_update(ServicesPtr services, ChannelUpdate update) {
    // The event with the new message goes out before the prompts it causes. A mention thread has
    // no deliveries and goes straight to the phone notice.
    announce(*services, update);
    if (auto* changed = std::get_if<ChannelDeliveries>(&update))
        co_await deliver_to_tab(services, std::move(changed->deliveries));
    notify_phones(*services);
}

asio::awaitable<void> post_turn_answer_to_channel(ServicesPtr services, sessions::SessionPtr tab,
                                                  std::optional<std::string> tag, std::string text,
                                                  std::optional<std::string> error) {
    if (!tag || !tab) co_return;
    std::string name;
    {
        // The block drops the read hold once the name is copied, before the next suspension.
        auto held = co_await tab->state.read();
        name = held->agent_name;
    }
    std::string label = co_await services->host->agent_label(*tab);
    const bool failed = error.has_value();
    if (error) text = "Its turn failed: " + *error;
    auto record = [tag = *tag, name, label, text, failed, now = now_seconds()](ChannelStore& store) {
        return record_tab_answer(store, tag, name, label, text, failed, now);
    };
    auto recorded = co_await on_store(services, std::move(record));
    // The tab shows a notice while the retry task goes on. The lambda above took copies, so name,
    // label and text can still be moved into that task.
    if (!recorded) {
        json::ordered_json notice = json::ordered_json::object();
        notice["session"] = tab->id;
        notice["kind"] = "notice";
        notice["text"] = std::string(kNotYetPosted) + recorded.error();
        if (services->agent_events) services->agent_events->emit_agent_event(tab->id, notice);
        services->runtime->spawn(retry_tab_answer_task(Sleeper(services), *tag, std::move(name),
                                                       std::move(label), std::move(text), failed));
        co_return;
    }
    if (!*recorded) co_return;
    // Built before publishing, which moves the update away. Only a channel update can lead to a
    // push here, not a mention thread.
    if (const auto* changed = std::get_if<ChannelDeliveries>(&**recorded))
        if (auto push = answer_push_text(changed->channel, name))
            services->phone->queue_phone_push(tab->id, phone::AttentionKind::Mention, std::nullopt,
                                              std::move(*push));
    co_await publish_channel_update(services, std::move(**recorded));
}

asio::awaitable<void> mark_channel_ask_started(ServicesPtr services, std::string prompt) {
    auto clear = [prompt = std::move(prompt)](ChannelStore& store) {
        return clear_channel_interrupt(store, prompt);
    };
    auto cleared = co_await on_store(services, std::move(clear));
    // A failed save is dropped: the mark is only shown to the person.
    if (!cleared || !*cleared) co_return;
    announce(*services, **cleared);
    notify_phones(*services);
}

// Unlike an answer that was not stored, a failed release is only logged and not tried again.
asio::awaitable<void> release_channel_ask(ServicesPtr services, std::string tag, std::string tab,
                                          std::uint64_t turn) {
    auto release = [tag = std::move(tag), tab = std::move(tab), turn](ChannelStore& store) {
        return interrupt_channel_item(store, tag, tab, turn);
    };
    auto released = co_await on_store(services, std::move(release));
    if (!released) {
        warn(released.error());
        co_return;
    }
    if (!*released) co_return;
    announce(*services, **released);
    notify_phones(*services);
}

void spawn_channel_update(ServicesPtr services, std::string tab, std::uint64_t turn) {
    auto* runtime = services->runtime;
    runtime->spawn(channel_update_task(Sleeper(services), std::move(tab), turn));
}

asio::awaitable<CommandAnswer> channel_check(ServicesPtr services, std::string id, std::string text,
                                             json::ordered_json confirmed,
                                             std::optional<std::uint32_t> reply_to, std::size_t files) {
    // The same check as the first step of channel_post, with nothing posted: the answer is null or
    // the error, such as "confirm:N".
    auto check = [id = std::move(id), text = std::move(text), confirm = read_confirmed(confirmed), reply_to,
                  files](ChannelStore& store) {
        return check_post_by_id(store, id, text, confirm, reply_to, files);
    };
    auto checked = co_await on_store(services, std::move(check));
    CO_TRY_VOID(std::move(checked));
    co_return json::ordered_json(nullptr);
}

// Three separate store steps: check, seal, post. The first refuses a post before its files are
// sealed; the last can still refuse, since the channel may have changed in between.
asio::awaitable<CommandAnswer> channel_post(ServicesPtr services, std::string id, std::string text,
                                            json::ordered_json confirmed,
                                            std::optional<std::uint32_t> reply_to,
                                            std::vector<Attachment> files) {
    const std::uint32_t confirm = read_confirmed(confirmed);
    auto uploads = services->staged_uploads;
    std::vector<std::string> tokens;
    for (const Attachment& file : files) tokens.push_back(file.upload);
    auto check = [id, text, confirm, reply_to, count = files.size()](ChannelStore& store) {
        return check_post_by_id(store, id, text, confirm, reply_to, count);
    };
    auto checked = co_await on_store(services, std::move(check));
    if (!checked) {
        // A post that asks for confirmation comes again confirmed, with the same uploads.
        if (!checked.error().starts_with("confirm:")) {
            // Any other refusal ends this post, so its staged uploads are given up.
            auto unstage = [uploads, id, tokens](ChannelStore& store) {
                unstage_uploads(*uploads, store.files_dir(), id, tokens);
            };
            co_await on_store(services, std::move(unstage));
        }
        co_return std::unexpected(std::move(checked.error()));
    }
    auto seal = [uploads, id, files](ChannelStore& store) {
        return seal_channel_uploads(*uploads, store.files_dir(), id, files);
    };
    auto sealed_result = co_await on_store(services, std::move(seal));
    std::vector<std::string> sealed = CO_TRY(std::move(sealed_result));
    auto post = [id, text, confirm, reply_to, sealed, files, uploads,
                 now = now_seconds()](ChannelStore& store) -> ChangeResult<ChannelDeliveries> {
        auto posted = post_to_channel(store, id, text, confirm, reply_to, sealed, now);
        if (posted) return posted;
        // The sealed files are staged again so that the confirmed post can use the same uploads.
        // After any other error the message was not posted, and the files sealed for it are
        // deleted.
        if (posted.error().starts_with("confirm:")) {
            restage_sealed_uploads(*uploads, store.files_dir(), id, files, sealed);
        } else {
            std::error_code ec;
            for (const std::string& path : sealed) std::filesystem::remove(path, ec);
        }
        return posted;
    };
    auto post_result = co_await on_store(services, std::move(post));
    ChannelDeliveries posted = CO_TRY(std::move(post_result));
    emit_channel(*services->events, posted.channel);
    co_await deliver_to_tab(services, std::move(posted.deliveries));
    // This copy dates from the post, so the answer does not show what the deliveries changed
    // since.
    co_return channel_value(posted.channel);
}

asio::awaitable<CommandAnswer> channel_dropped(ServicesPtr services, std::string tag) {
    auto drop = [tag, now = now_seconds()](ChannelStore& store) {
        return drop_channel_wait(store, tag, now);
    };
    auto dropped = co_await on_store(services, std::move(drop));
    if (!dropped) {
        // The caller gets the error at once, while the withdrawal is tried again in the
        // background.
        services->runtime->spawn(retry_dropped_wait_task(Sleeper(services), tag));
        co_return std::unexpected(std::move(dropped.error()));
    }
    if (*dropped) co_await publish_channel_update(services, std::move(**dropped));
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::channels
