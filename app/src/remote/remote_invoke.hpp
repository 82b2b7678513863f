#pragma once
// An allowed browser's command through the relay: checked by the remote
// guard, then answered by the backend (`chat_image`, `resolve_approval`) or
// run in the window as if the front-end had invoked it, marked as coming
// from the web. The answer goes back as a result frame while the client is
// still connected.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_control/invoke.hpp"
#include "approvals/registry.hpp"
#include "json/value.hpp"
#include "phone/relay_phones.hpp"
#include "remote/frames.hpp"
#include "remote/relay_shared.hpp"
#include "remote/services.hpp"

namespace trelvin::app::remote {

inline constexpr std::string_view kIdRequired = "`id` is required.";
inline constexpr std::string_view kDefaultOllamaUrl = "http://127.0.0.1:11434";
inline constexpr std::chrono::seconds kLongRemoteLimit{21'600};
inline constexpr std::chrono::seconds kRemoteLimit{120};

// One invoke frame of an allowed browser, as the relay session hands it over.
struct RemoteInvoke {
    std::string client;
    json::ordered_json id;
    std::string cmd;
    json::ordered_json args = json::ordered_json::object();
    // The client's label in the relay record; empty when it has none.
    std::string label;
};

// What the handler reaches; the relay session fills it from the state.
struct RemoteInvokeServices {
    std::shared_ptr<RemoteShared> remote;
    // None: the window is not there to ask.
    std::shared_ptr<app_control::WindowRequests> window;
    std::shared_ptr<approvals::Approvals> approvals;
    std::shared_ptr<phone::RelayPhones> phones;
    // Tests shorten the window's limits; none keeps the table's.
    std::optional<std::chrono::milliseconds> limit_override;
};

// Runs the request and sends its answer; never fails.
boost::asio::awaitable<void> run_remote_invoke(RemoteInvokeServices services, RemoteInvoke request);

// The outcome alone, before it is sent.
boost::asio::awaitable<RelayOutcome> remote_invoke_outcome(const RemoteInvokeServices& services,
                                                           const RemoteInvoke& request);

// `resolve_approval` from afar: the phone side's rule decides whether the
// held request may be answered there at all; a refused one stays held. The
// answer is null either way.
boost::asio::awaitable<RelayOutcome> answer_relay_approval(approvals::Approvals& registry,
                                                           phone::RelayPhones& phones,
                                                           const json::ordered_json& args, std::string label);

// `tibbetOllama` of settings.json when a non-blank string, as written; else
// the local default. Read afresh each time.
std::string ollama_base_url();

// `origin` "web" (and `baseUrl` for ollama_models) in place of the client's
// values: a replaced member keeps its place, a new one goes last.
json::ordered_json add_remote_origin(std::string_view cmd, json::ordered_json args,
                                     std::string_view base_url);

std::chrono::seconds remote_invoke_time_limit(std::string_view cmd);

}  // namespace trelvin::app::remote
