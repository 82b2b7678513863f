/*
 * Matches a tab's saved choices to the options a hosted agent reports, in both directions: a
 * wanted model becomes one of the agent's own values before it is sent, and values the agent
 * reports are copied back over the saved ones. Lookups go through small helpers that answer null
 * or nullopt for a missing or mistyped member. apply_saved_prefs replays the whole set on a
 * session, working on its own copy of the options; set_hosted_option changes one, then updates the
 * tab's hosted record and its saved state under separate locks.
 */
#include "tabs/hosted_options.hpp"

#include <algorithm>

#include "acp/session.hpp"
#include "sessions/hosted_agent.hpp"
#include "tabs/letters.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

using json::ordered_json;

constexpr std::string_view kModel = "model";

// Points into `options`, so the result is good only while that value lives and is not changed. The
// first option whose id is "model" wins.
const ordered_json* model_option(const ordered_json& options) {
    if (!options.is_array()) return nullptr;
    for (const auto& option : options) {
        if (!option.is_object()) continue;
        auto id = option.find("id");
        if (id != option.end() && id->is_string() && id->get_ref<const std::string&>() == kModel)
            return &option;
    }
    return nullptr;
}

const ordered_json* choices_of(const ordered_json& option) {
    auto list = option.find("options");
    return list != option.end() && list->is_array() ? &*list : nullptr;
}

std::optional<std::string> text_member(const ordered_json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The model family a "claude-…" name asks for, used when no choice matches.
std::optional<std::string> model_family(std::string_view wanted) {
    // The family must follow "claude-" directly: " Claude-Opus-4-1 " gives "opus", while
    // "claude-3-opus" gives nothing.
    const std::string lower = util::to_lower(util::trim(wanted));
    for (std::string_view family : {"haiku", "sonnet", "opus", "fable"}) {
        if (lower.starts_with("claude-" + std::string(family))) return std::string(family);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> current_model(const ordered_json& options) {
    const auto* model = model_option(options);
    return model ? text_member(*model, "currentValue") : std::nullopt;
}

std::string model_match_key(std::string_view text) { return letters_and_digits_lower(text); }

std::vector<std::string> model_choices(const ordered_json& options) {
    std::vector<std::string> values;
    const auto* model = model_option(options);
    const auto* choices = model ? choices_of(*model) : nullptr;
    if (!choices) return values;
    for (const auto& choice : *choices) {
        auto value = text_member(choice, "value");
        if (value && (values.empty() || values.back() != *value)) values.push_back(std::move(*value));
    }
    return values;
}

// Tries the choices' values, then their names, then the bare family, so a matching value beats a
// matching name. Wanting "claude-sonnet-4-5" from choices valued "default" and "sonnet", with
// names that differ, looks for the key "claudesonnet45" twice in vain, then finds the family value
// "sonnet".
ModelMatch match_model_choice(const ordered_json& options, std::string_view wanted) {
    const auto* model = model_option(options);
    const auto* choices = model ? choices_of(*model) : nullptr;
    // With no choices to check against, the wanted text counts as matched and goes to the agent as
    // it is.
    if (!choices || choices->empty()) return {true, std::string(wanted), {}};
    const std::string key = model_match_key(wanted);
    for (const auto& choice : *choices) {
        auto value = text_member(choice, "value");
        if (value && model_match_key(*value) == key) return {true, std::move(*value), {}};
    }
    for (const auto& choice : *choices) {
        auto name = text_member(choice, "name");
        if (!name || model_match_key(*name) != key) continue;
        if (auto value = text_member(choice, "value")) return {true, std::move(*value), {}};
        // The first name that matches decides: without a text value it has nothing to send, and
        // the family is not tried.
        return {false, {}, model_choices(options)};
    }
    if (auto family = model_family(wanted)) {
        for (const auto& choice : *choices) {
            if (text_member(choice, "value") == family) return {true, *family, {}};
        }
    }
    return {false, {}, model_choices(options)};
}

std::optional<std::string> model_notice(const ordered_json& options, std::string_view wanted) {
    const std::string w(util::trim(wanted));
    const auto current = current_model(options);
    if (!current || w.empty()) return std::nullopt;
    const auto match = match_model_choice(options, w);
    // Compared after matching, so a model wanted by its display name is no mismatch when that
    // choice's value is the one running.
    if (match.matched && match.value == *current) return std::nullopt;
    std::string list;
    for (const auto& value : model_choices(options)) {
        if (!list.empty()) list += ", ";
        list += value;
    }
    return "Couldn't use " + w + "; running " + *current + ". This agent's models: " + list + ".";
}

std::string resolve_pref_value(const ordered_json& options, std::string_view id, std::string value) {
    if (id != kModel) return value;
    auto match = match_model_choice(options, value);
    return match.matched ? std::move(match.value) : value;
}

void sync_prefs_from_options(Prefs& prefs, const ordered_json& options) {
    if (!options.is_array()) return;
    for (const auto& option : options) {
        auto id = text_member(option, "id");
        auto current = text_member(option, "currentValue");
        if (!id || !current) continue;
        auto it = prefs.find(*id);
        // Ids the tab never saved are not added, so the agent's other defaults do not turn into
        // saved choices.
        if (it != prefs.end()) it->second = std::move(*current);
    }
}

void set_option_current_value(ordered_json& options, std::string_view id, std::string_view value) {
    if (!options.is_array()) return;
    for (auto& option : options) {
        if (text_member(option, "id") == id) option["currentValue"] = std::string(value);
    }
}

ordered_json hosted_config_list(const Prefs& prefs) {
    if (prefs.empty()) return nullptr;
    // std::map over std::string already orders by bytes.
    ordered_json list = ordered_json::array();
    for (const auto& [id, value] : prefs) {
        ordered_json item = ordered_json::object();
        item["id"] = id;
        item["currentValue"] = value;
        item["options"] = ordered_json::array();
        list.push_back(std::move(item));
    }
    return list;
}

std::vector<std::pair<std::string, std::string>> ordered_hosted_prefs(const Prefs& prefs) {
    std::vector<std::pair<std::string, std::string>> pairs(prefs.begin(), prefs.end());
    // Stable, so the ids after "model" keep the map's byte order.
    std::stable_partition(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == kModel; });
    return pairs;
}

boost::asio::awaitable<ordered_json> apply_saved_prefs(acp::AcpConnection& connection, std::string session_id,
                                                       ordered_json options, Prefs prefs) {
    auto accepted = [&](Result<ordered_json>& answer, const std::string& id, const std::string& sent) {
        // An array answer is taken as the agent's full new list and replaces the old one; after
        // any other answer the value sent is written into the list here.
        if (answer->is_array())
            options = std::move(*answer);
        else
            set_option_current_value(options, id, sent);
    };
    for (const auto& [id, saved] : ordered_hosted_prefs(prefs)) {
        std::string value = saved;
        if (id == kModel) {
            // A model without a match is replaced by the one in force; when the options name no
            // current model either, the saved text goes out unchanged.
            auto match = match_model_choice(options, saved);
            if (match.matched)
                value = std::move(match.value);
            else if (auto current = current_model(options))
                value = std::move(*current);
        }
        auto answer = co_await acp::set_config_option(connection, session_id, id, value);
        if (answer) {
            accepted(answer, id, value);
            continue;
        }
        if (id != kModel) continue;
        const auto current = current_model(options);
        if (!current) continue;
        auto retry = co_await acp::set_config_option(connection, session_id, id, *current);
        if (retry) accepted(retry, id, *current);
    }
    co_return options;
}

boost::asio::awaitable<std::expected<ordered_json, std::string>> set_hosted_option(
    sessions::Session& tab, acp::AcpConnection& connection, std::string session_id, std::string config_id,
    std::string value) {
    std::string resolved = value;
    {
        // The guard ends with this block, before the agent is asked, so the tab's record is not
        // locked while the answer is awaited. With no record the value is sent as given.
        auto hosted = co_await tab.hosted.read();
        if (*hosted) resolved = resolve_pref_value((*hosted)->config_options, config_id, value);
    }
    auto answer = co_await acp::set_config_option(connection, session_id, config_id, resolved);
    if (!answer) co_return std::unexpected(answer.error().message());
    ordered_json result;
    {
        auto hosted = co_await tab.hosted.write();
        // The record may have gone while the agent answered; the result is then its bare answer.
        if (*hosted) {
            auto& options = (*hosted)->config_options;
            if (answer->is_array())
                options = *answer;
            else
                set_option_current_value(options, config_id, resolved);
            result = options;
        } else {
            result = std::move(*answer);
        }
    }
    {
        auto state = co_await tab.state.write();
        // The resolved value is stored, not the text asked for. It goes in before the sync, which
        // touches only ids already saved and lets the agent's reported value win, also for other
        // options this change has moved.
        state->hosted_prefs[config_id] = resolved;
        sync_prefs_from_options(state->hosted_prefs, result);
    }
    co_return result;
}

}  // namespace trelvin::app::tabs
