#pragma once
// The spend caps of the whole application, kept in caps.json in the
// configuration folder: read once on first use, replaced whole by a save.
// A missing or invalid file gives the defaults (scheduled runs capped at 5
// dollars a day, nothing else capped).
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "archive/store.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "sessions/neighbours.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::sessions {
// Found by the JSON readers through the record's own namespace.
json::ReadResult<void> read_value(const json::Node& node, Caps& out);
}  // namespace trelvin::app::sessions

namespace trelvin::app::tabs {

inline constexpr std::string_view kCapsFile = "caps.json";
inline constexpr std::string_view kBadCap = "A cap is a positive amount, or 0 for none.";
inline constexpr std::string_view kNoSuchTab = "No such tab.";

// The caps of a file's text; the defaults when it is not a valid record.
sessions::Caps caps_from_text(std::string_view text);
// The caps of caps.json as read at start: each cap that reads is kept, the
// others take their defaults; `fault` says the first that did not read.
sessions::Caps caps_keeping_parts(std::string_view text, std::string& fault);
// {"tab","scheduled","spaces"}.
json::ordered_json caps_json(const sessions::Caps& caps);

class CapsFile {
public:
    explicit CapsFile(std::filesystem::path path) : path_(std::move(path)) {}
    sessions::Caps current();
    // Writes the file, then puts the caps in force; the error text otherwise.
    std::expected<void, std::string> save(sessions::Caps caps);

private:
    const std::filesystem::path path_;
    std::shared_mutex mutex_;  // "caps lock"
    std::optional<sessions::Caps> caps_;
};

// The tab records' neighbours with the caps of caps.json, each tab's
// effective approval level and the agent names the archive keeps taken
// (none without an archive).
class CapsNeighbours final : public sessions::TabNeighbours {
public:
    explicit CapsNeighbours(std::shared_ptr<CapsFile> caps,
                            std::shared_ptr<archive::TabArchive> archive = nullptr)
        : caps_(std::move(caps)), archive_(std::move(archive)) {}
    std::set<std::string> archived_agent_names() override {
        return archive_ ? archive::archived_agent_names(*archive_) : std::set<std::string>{};
    }
    sessions::Caps current_caps() override { return caps_->current(); }
    std::expected<void, std::string> save_caps(sessions::Caps caps) override {
        return caps_->save(std::move(caps));
    }
    boost::asio::awaitable<std::optional<std::uint8_t>> tab_approval_level(sessions::Session& tab) override;

private:
    std::shared_ptr<CapsFile> caps_;
    std::shared_ptr<archive::TabArchive> archive_;
};

// The commands: the caps as JSON; new caps (validated, saved, every open
// tab announced); a tab's cap lifted for the rest of its day.
json::ordered_json spend_caps(TabServices& services);
boost::asio::awaitable<std::expected<void, std::string>> set_spend_caps(TabServices& services,
                                                                        sessions::Caps caps);
boost::asio::awaitable<std::expected<void, std::string>> lift_spend_cap(TabServices& services,
                                                                        std::string session);

}  // namespace trelvin::app::tabs
