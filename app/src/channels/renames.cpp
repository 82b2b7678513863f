/*
 * Renames one agent across the channels and mention threads in a single transaction. The whole
 * store is first searched for a clash with the new name, and only then are names replaced, so a
 * refusal leaves nothing half renamed. Each record that changed gets a higher rev and is copied
 * into the result, which is how the caller learns what to announce.
 */
#include "channels/renames.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "sessions/agent_names.hpp"

namespace trelvin::app::channels {

namespace {

using sessions::same_agent_name;

// Another name that is the new one ignoring case; the old name itself
// never blocks, so a change of case alone goes through.
class Blocker {
public:
    // Keeps views, not copies: both names must outlive the Blocker, which here lives for one
    // expression.
    Blocker(std::string_view old_name, std::string_view new_name) : old_(old_name), new_(new_name) {}
    // Renaming "Ann" to "ANN" passes a member "Ann", as that is the old name byte for byte, but is
    // blocked by another member "ann".
    bool blocks(std::string_view name) const { return name != old_ && same_agent_name(name, new_); }

    bool any_in(const ChannelData& data) const {
        // The two reserved words count as taken although no record need hold them: "Everyone" is
        // refused as a new name.
        if (blocks("you") || blocks("everyone")) return true;
        for (const Channel& channel : data.channels) {
            for (const std::string& member : channel.members)
                if (blocks(member)) return true;
            for (const Turn& turn : channel.turns)
                if (blocks(turn.who)) return true;
            for (const Wait& wait : channel.waiting)
                if (blocks(wait.to) || blocks(wait.from)) return true;
        }
        for (const MentionThread& thread : data.threads)
            if (blocks(thread.from) || blocks(thread.to)) return true;
        return false;
    }

private:
    std::string_view old_;
    std::string_view new_;
};

// Matches byte for byte, unlike Blocker, so a name that differs in case is left alone.
bool replace(std::string& name, std::string_view old_name, std::string_view new_name) {
    if (name != old_name) return false;
    name = std::string(new_name);
    return true;
}

}  // namespace

ChangeResult<RenamedRecords> rename_in_channels(ChannelStore& store, std::string_view old_name,
                                                std::string_view new_name) {
    if (old_name == new_name) return RenamedRecords{};
    return store.transact(Wake::Yes, [&](ChannelData& data) -> ChangeResult<RenamedRecords> {
        if (Blocker(old_name, new_name).any_in(data))
            return std::unexpected(
                fmt::format("{} is already a name in the channels: pick another.", new_name));
        RenamedRecords changed;
        // Succeeds with empty lists instead of failing, so the rename itself can go on outside the
        // channels.
        if (same_agent_name(old_name, "you") || same_agent_name(old_name, "everyone")) {
            std::fprintf(
                stderr,
                "warning: channels: %.*s renamed to %.*s, not followed in channels (a reserved name)\n",
                static_cast<int>(old_name.size()), old_name.data(), static_cast<int>(new_name.size()),
                new_name.data());
            return changed;
        }
        for (Channel& channel : data.channels) {
            bool touched = false;
            // `|=` runs replace on each member; `||` would stop at the first hit.
            for (std::string& member : channel.members) touched |= replace(member, old_name, new_name);
            for (Turn& turn : channel.turns)
                if (turn.kind != sessions::TurnKind::Person) touched |= replace(turn.who, old_name, new_name);
            for (Wait& wait : channel.waiting) {
                touched |= replace(wait.to, old_name, new_name);
                touched |= replace(wait.from, old_name, new_name);
            }
            if (!touched) continue;
            // Raises rev, so it must come before the copy into the result.
            tidy_channel(channel);
            changed.channels.push_back(channel);
        }
        for (MentionThread& thread : data.threads) {
            // Both replacements run before the test, so a thread from and to the same agent has
            // both names changed and its rev raised once.
            const bool from = replace(thread.from, old_name, new_name);
            const bool to = replace(thread.to, old_name, new_name);
            if (!from && !to) continue;
            ++thread.rev;
            changed.threads.push_back(thread);
        }
        return changed;
    });
}

}  // namespace trelvin::app::channels
