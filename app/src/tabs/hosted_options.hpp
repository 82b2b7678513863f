#pragma once
// The configuration options a hosted agent reports (its configOptions: the
// model, the mode, …) and the choices a tab saved for them (hosted_prefs):
// matching a wanted model to the agent's choices, the notice when the agent
// runs another model, setting one option, giving the saved choices back to
// a new session ("model" first, since other choices may depend on it) and
// copying the agent's values back.
//
// Options are a JSON array; anything else reads as no options, and members
// of an unexpected type are passed over.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acp/connection.hpp"
#include "json/value.hpp"
#include "sessions/session.hpp"

namespace trelvin::app::tabs {

using Prefs = std::map<std::string, std::string>;

// The model option's currentValue.
std::optional<std::string> current_model(const json::ordered_json& options);
// Letters and digits only, lower-cased: "Claude Sonnet 4.5" and
// "claude-sonnet-4-5" meet.
std::string model_match_key(std::string_view text);
// The model option's choice values in order, runs of equal ones made one.
std::vector<std::string> model_choices(const json::ordered_json& options);

struct ModelMatch {
    bool matched = false;
    // The value to send when matched.
    std::string value;
    // The agent's choice values when not.
    std::vector<std::string> choices;
    bool operator==(const ModelMatch&) const = default;
};
ModelMatch match_model_choice(const json::ordered_json& options, std::string_view wanted);

// "Couldn't use {}; running {}. This agent's models: {}." when the agent
// does not run the wanted model.
std::optional<std::string> model_notice(const json::ordered_json& options, std::string_view wanted);

// For "model" the matching choice's value (the text itself without a
// match); other ids keep the value.
std::string resolve_pref_value(const json::ordered_json& options, std::string_view id, std::string value);

// Saved ids that the options report with a text currentValue take it.
void sync_prefs_from_options(Prefs& prefs, const json::ordered_json& options);

// Sets currentValue of every option with that id, adding the key last when
// it is missing.
void set_option_current_value(json::ordered_json& options, std::string_view id, std::string_view value);

// The saved choices as the agent lists options: null when there are none,
// else [{id, currentValue, options: []}] in byte order of the ids.
json::ordered_json hosted_config_list(const Prefs& prefs);
// "model" first, then byte order of the ids.
std::vector<std::pair<std::string, std::string>> ordered_hosted_prefs(const Prefs& prefs);

// Sends the saved choices one by one; a refusal is passed over (a refused
// model falls back once to the model in force). The options as they stand
// afterwards.
boost::asio::awaitable<json::ordered_json> apply_saved_prefs(acp::AcpConnection& connection,
                                                             std::string session_id,
                                                             json::ordered_json options, Prefs prefs);

// Sets one option on the running agent and records it in the tab's hosted
// record and saved choices; the agent's refusal changes nothing. Saving the
// rail is the caller's.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> set_hosted_option(
    sessions::Session& tab, acp::AcpConnection& connection, std::string session_id, std::string config_id,
    std::string value);

}  // namespace trelvin::app::tabs
