#pragma once
// Terminals beside a tab: a pseudo-terminal running the person's login shell
// in the tab's folder, or `ssh` into a remote tab's folder. Every open
// terminal sits in one registry under a number; per terminal a reader task
// drains the master side and an emitter task turns what was read into
// "term-output" events, at most one per 16 ms, then one "term-exit". The page
// acknowledges what its emulator has drawn; the emitter keeps at most a
// window of output unacknowledged, so a flood waits in the pipe (the shell
// blocks on its writes) instead of piling up in the page.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cancel/cancel.hpp"
#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "process/command.hpp"
#include "sessions/manager.hpp"
#include "ssh/askpass_channel.hpp"

namespace trelvin::app::files {

inline constexpr std::string_view kTerminalClosed = "That terminal is closed.";
inline constexpr std::string_view kTermOutputEvent = "term-output";
inline constexpr std::string_view kTermExitEvent = "term-exit";
inline constexpr std::size_t kTerminalReadSize = 8192;
inline constexpr std::chrono::milliseconds kTerminalBatch{16};
// Output read but not yet sent beyond this pauses reading, so the shell waits
// on its own writes, as under any terminal, instead of memory growing.
inline constexpr std::size_t kTerminalBacklogLimit = std::size_t{8} << 20;
// Output sent but not yet acknowledged by the page, counted in the units of
// the page's strings (UTF-16), past which the emitter sends nothing more.
inline constexpr std::size_t kTerminalAckWindow = std::size_t{4} << 20;
// A page that acknowledges nothing for this long while the window is full is
// taken to be gone (reloaded, or its window closed): the window starts again,
// so no terminal stays stuck on a page that will never draw it.
inline constexpr std::chrono::milliseconds kTerminalAckPatience{5000};
inline constexpr process::PtySize kTerminalStartSize{24, 80};

// The SSH side of a remote tab's terminal.
struct TerminalRemote {
    std::string host;
    std::optional<std::string> password;
};

// What a terminal's tasks and its start reach of the application.
struct TerminalWiring {
    boost::asio::any_io_executor executor;
    std::shared_ptr<events::EventSink> events;
    // The application's end stops the terminals' tasks.
    std::shared_ptr<CancelToken> shutdown;
    // Serves a password to ssh; asked only for a remote terminal with one.
    std::function<std::shared_ptr<ssh::AskpassServer>()> askpass;
};

struct TerminalEntry;

class TerminalRegistry {
public:
    // The time a closed terminal's processes have after the hang-up before
    // they are killed, and how long a full window waits for the page.
    explicit TerminalRegistry(std::chrono::milliseconds close_grace = std::chrono::seconds(2),
                              std::chrono::milliseconds ack_patience = kTerminalAckPatience)
        : close_grace_(close_grace), ack_patience_(ack_patience) {}
    TerminalRegistry(const TerminalRegistry&) = delete;
    TerminalRegistry& operator=(const TerminalRegistry&) = delete;

    std::chrono::milliseconds close_grace() const { return close_grace_; }
    std::chrono::milliseconds ack_patience() const { return ack_patience_; }
    // Takes the next id (the first is 1) and records the terminal under it.
    std::uint64_t insert(std::shared_ptr<TerminalEntry> entry);
    std::shared_ptr<TerminalEntry> find(std::uint64_t id) const;
    std::shared_ptr<TerminalEntry> take(std::uint64_t id);
    // Every open terminal, taken out; for the application's end.
    std::map<std::uint64_t, std::shared_ptr<TerminalEntry>> take_all();

private:
    std::chrono::milliseconds close_grace_;
    std::chrono::milliseconds ack_patience_;
    mutable std::mutex mutex_;  // "terminals"; held for one lookup, insert or removal
    std::map<std::uint64_t, std::shared_ptr<TerminalEntry>> entries_;
    std::atomic<std::uint64_t> counter_{0};
};

// The program of a terminal: the login shell with "-l" in `folder` (the
// current folder when none), or for a remote one `ssh -t` into the host,
// changing into `folder` there. TERM is xterm-256color over `env`. A remote
// one with a password asks for it through `askpass_env` pairs, which the
// caller adds; without one it runs in batch mode and never prompts.
process::Command terminal_command(const std::optional<std::string>& folder,
                                  const std::optional<TerminalRemote>& remote, bool with_askpass,
                                  process::Environment env);

// Starts `command` on a new pseudo-terminal of 24×80 and its two tasks;
// the new id, or the failure's own text. Nothing is recorded on failure.
std::expected<std::uint64_t, std::string> open_terminal_command(TerminalRegistry& registry,
                                                                const TerminalWiring& wiring,
                                                                process::Command command,
                                                                std::optional<ssh::AskpassTicket> ticket);

std::expected<std::uint64_t, std::string> open_terminal(TerminalRegistry& registry,
                                                        const TerminalWiring& wiring,
                                                        std::optional<std::string> folder,
                                                        std::optional<TerminalRemote> remote);

boost::asio::awaitable<std::expected<void, std::string>> write_terminal(TerminalRegistry& registry,
                                                                        std::uint64_t id, std::string bytes);
std::expected<void, std::string> resize_terminal(TerminalRegistry& registry, std::uint64_t id,
                                                 std::uint16_t cols, std::uint16_t rows);
// The page's emulator has drawn `count` more units of the terminal's output.
// Nothing happens for a terminal that is not open.
void ack_terminal(TerminalRegistry& registry, std::uint64_t id, std::uint64_t count);
// Removes the terminal and ends its processes on a task of `executor`
// (hang-up, the grace, kill, reaping); returns at once.
void close_terminal(TerminalRegistry& registry, const boost::asio::any_io_executor& executor,
                    std::uint64_t id);
// Ends every open terminal and waits for each to be reaped.
boost::asio::awaitable<void> close_every_terminal(TerminalRegistry& registry);

using SavedPassword = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string host)>;

// The commands. term_open opens for the tab `session` names, or the active
// tab, or, with neither, a local shell in the application's folder.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> term_open(
    sessions::SessionsManager& manager, TerminalRegistry& registry, const TerminalWiring& wiring,
    const SavedPassword& saved_password, std::optional<std::string> session);
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> term_write(TerminalRegistry& registry,
                                                                                  std::uint64_t id,
                                                                                  std::string data);
std::expected<json::ordered_json, std::string> term_resize(TerminalRegistry& registry, std::uint64_t id,
                                                           std::uint16_t cols, std::uint16_t rows);
json::ordered_json term_ack(TerminalRegistry& registry, std::uint64_t id, std::uint64_t count);
json::ordered_json term_close(TerminalRegistry& registry, const boost::asio::any_io_executor& executor,
                              std::uint64_t id);

}  // namespace trelvin::app::files
