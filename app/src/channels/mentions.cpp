/*
 * Keeps the mention threads: recording new ones, readying one to be asked again and marking them
 * seen. Each thread stores its asker, recipient and question, so its prompt can be rebuilt at any
 * time from the record alone. Changes to an existing thread raise its rev before the copy for the
 * caller is made, so published records carry the new number.
 */
#include "channels/mentions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "channels/prompt_text.hpp"
#include "util/text.hpp"

namespace trelvin::app::channels {

std::string mention_prompt_text(std::string_view asker, std::string_view tag, std::string_view question) {
    // The question is passed as an argument, so braces in it stay as typed.
    return fmt::format(
        "[Mention \u00b7 from the person in {0}'s chat \u00b7 {1}]\nThe person asked you this from {0}'s "
        "chat. "
        "Your answer is shown there, threaded under the question, and {0} reads it as context. Answer in a "
        "few lines; do not message {0} about it.\n\n{2}",
        asker, tag, question);
}

ChangeResult<std::vector<MentionAsk>> record_mention(ChannelStore& store, std::string_view asker,
                                                     const std::vector<std::string>& names,
                                                     std::string_view text, bool confirmed, std::int64_t at) {
    // Tested before the empty question and outside the transaction, so a request awaiting
    // confirmation uses up no numbers. Three names pass; four unconfirmed ones return "confirm:4".
    if (!confirmed && names.size() > kUnconfirmedAsks)
        return std::unexpected(fmt::format("confirm:{}", names.size()));
    const std::string question(util::trim(text));
    if (names.empty() || question.empty()) return std::unexpected(std::string(kNothingToAsk));
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<std::vector<MentionAsk>> {
        std::vector<MentionAsk> asks;
        for (const std::string& name : names) {
            // The counter is shared with the channels. From 12, two names get the tags m13 and
            // m14.
            ++data.seq;
            MentionThread thread;
            thread.tag = fmt::format("m{}", data.seq);
            thread.from = std::string(asker);
            thread.to = name;
            thread.q = question;
            thread.at = at;
            // The store gets a copy, because the thread is still needed for the prompt and is then
            // moved into the result.
            data.threads.push_back(thread);
            Delivery delivery{name, mention_prompt_text(asker, thread.tag, question)};
            asks.push_back({std::move(thread), std::move(delivery)});
        }
        // New threads are appended, so the oldest stand in front: 299 threads and 3 new ones make
        // 302, and the first 2 go.
        if (data.threads.size() > kMentionThreads)
            data.threads.erase(data.threads.begin(),
                               data.threads.end() - static_cast<std::ptrdiff_t>(kMentionThreads));
        return asks;
    });
}

ChangeResult<Reask> prepare_reask(ChannelStore& store, std::string_view tag) {
    return store.transact(Wake::No, [&](ChannelData& data) -> ChangeResult<Reask> {
        for (MentionThread& thread : data.threads) {
            // An answered thread is passed over. If no waiting entry has the tag either, the
            // search ends in the refusal below, which an unknown tag gets too.
            if (thread.tag != tag || thread.answer) continue;
            thread.interrupted = false;
            ++thread.rev;
            return Reask{thread, {thread.to, mention_prompt_text(thread.from, thread.tag, thread.q)}};
        }
        for (Channel& channel : data.channels) {
            auto wait = std::ranges::find(channel.waiting, tag, &Wait::tag);
            if (wait == channel.waiting.end()) continue;
            wait->interrupted = false;
            // Unbinding matters as much as clearing the mark: a late interrupt_stale_waits for the
            // old turn then no longer matches this entry.
            wait->bound_turn = 0;
            // Asked about its own message, however many came after it.
            Delivery delivery{wait->to, channel_prompt_text(channel, wait->asked_in, wait->tag, wait->to,
                                                            wait->from, wait->text, wait->open)};
            // Comes after the prompt is built, since that reads through the iterator, which a
            // change to the waiting list could invalidate.
            tidy_channel(channel);
            return Reask{ChannelDeliveries{channel, {}}, std::move(delivery)};
        }
        return std::unexpected(std::string(kAnsweredAlready));
    });
}

ChangeResult<std::vector<MentionThread>> mark_mentions_seen(ChannelStore& store, std::string_view from,
                                                            const std::vector<std::string>& tags) {
    return store.transact(Wake::No, [&](ChannelData& data) -> ChangeResult<std::vector<MentionThread>> {
        std::vector<MentionThread> seen;
        for (MentionThread& thread : data.threads) {
            // The loop goes over threads, not tags, so a tag given twice raises rev once.
            if (thread.from != from || thread.seen || std::ranges::find(tags, thread.tag) == tags.end())
                continue;
            thread.seen = true;
            ++thread.rev;
            seen.push_back(thread);
        }
        return seen;
    });
}

}  // namespace trelvin::app::channels
