/*
 * Asks the window to describe itself in text and returns that as the tool's result. A call reads
 * its arguments, obtains the services, and sends the caller's tab id through the window's request
 * table with a time limit. Every failure of that channel becomes "none", which ends in an error
 * unless a screenshot was asked for. With a screenshot asked for, the text comes back with a note
 * on why there is no picture, but a caller whose tab is not on screen gets the text without the
 * note.
 */
#include "app_control/see_tool.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "app_control/invoke.hpp"
#include "app_control/tool_input.hpp"
#include "json/schema.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_info.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::app::app_control::see_tool {

namespace {

// The window's text, or none when the channel failed in any way.
boost::asio::awaitable<std::optional<std::string>> ask_window(AppControlServices& services,
                                                              const std::string& caller) {
    // Only this type has a request table to ask; with any other control, or none, the window
    // counts as not having answered. The local pointer keeps the control alive while the answer is
    // awaited.
    auto control = std::dynamic_pointer_cast<AppControlService>(services.control);
    if (!control) co_return std::nullopt;
    json::ordered_json args = {
        {"session", caller.empty() ? json::ordered_json(nullptr) : json::ordered_json(caller)}};
    calls::CallContext requester;
    requester.tab_id = caller;
    auto answer = co_await control->requests()->app_invoke(std::string(kSeeAppCommand), std::move(args),
                                                           kSeeAppLimit, std::move(requester));
    if (!answer) co_return std::nullopt;
    // An answer that is not a string becomes empty text, not none, so the call returns an empty
    // result instead of the error.
    co_return answer->is_string() ? answer->get<std::string>() : std::string();
}

// A caller whose tab is open and is not the one on screen is shown nothing.
boost::asio::awaitable<bool> open_elsewhere(AppControlServices& services, const std::string& caller) {
    // A caller without a tab is never "elsewhere". Neither is one whose id is missing from the tab
    // list, such as a tab closed meanwhile. The list is fetched only when the active tab is a
    // different one.
    if (caller.empty()) co_return false;
    const std::string active = co_await sessions::active_tab_id(*services.sessions);
    if (active == caller) co_return false;
    const auto tabs = co_await sessions::list_tab_infos(*services.sessions);
    for (const auto& tab : tabs)
        if (tab.id == caller) co_return true;
    co_return false;
}

// Holds the services weakly, so a registered tool does not keep them alive; each call has to
// obtain them anew.
class SeeAppTool final : public tools::AgentTool {
public:
    explicit SeeAppTool(std::weak_ptr<AppControlServices> services) : services_(std::move(services)) {}

    // The same constant names the request sent to the window, so changing it changes both.
    std::string name() const override { return std::string(kSeeAppCommand); }
    std::string description() const override { return see_app_description(); }
    json::ordered_json input_schema() const override { return see_app_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext context) override {
        auto started = start_tool_call<Input>(args, services_);
        if (!started) co_return std::move(started.error());
        const bool screenshot = started->input.screenshot;
        // Refers to what `started` holds, and `started` stays in the coroutine's frame until the
        // call ends.
        AppControlServices& services = *started->services;
        auto described = co_await ask_window(services, context.tab_id);
        if (!described && !screenshot)
            co_return tools::error_result(
                fmt::format("{} Try again, or pass screenshot: true to look at it.", kNotDescribed));
        // With a screenshot asked for, a missing description is no error: the fixed sentence
        // stands in as the text and the note is added below it.
        std::string text = described ? std::move(*described) : std::string(kNotDescribed);
        if (!screenshot) co_return tools::text_result(std::move(text));
        // The prefix must match the window's own wording. It is tested first because it spares the
        // session lookups; if it does not match, the open tabs decide.
        if (text.starts_with(kOtherTab) || co_await open_elsewhere(services, context.tab_id))
            co_return tools::text_result(std::move(text));
        // Taking a picture of the window always fails here, for this reason.
        co_return tools::text_result(fmt::format("{}\n(No screenshot: {}.)", text, kNoScreenshotReason));
    }

private:
    std::weak_ptr<AppControlServices> services_;
};

}  // namespace

// A missing `screenshot` leaves the default, false.
json::ReadResult<void> read_value(const json::Node& node, Input& out) {
    return json::read_record(node, "struct Input", {json::optional("screenshot", out.screenshot)});
}

std::string see_app_description() {
    return "See what the person sees in the Trelvin window right now: the space, tab and view (Chat, SQL, "
           "Files, Terminal, Git) with its state (the SQL query, the result's row count and columns, the "
           "open file and line, the diff's file), the open right panel and what it lists, the side editor, "
           "an open dialog, Settings section or command palette, errors, toasts and banners word for word, "
           "what needs them, their text selection, and the window's size and theme. Secrets are redacted. "
           "Call it whenever the person refers to something on screen (\"this\", \"that error\", \"why is it "
           "red\", \"what am I seeing\") instead of asking them what they mean. `screenshot: true` adds a "
           "picture of the window, for when the text is not enough. Read-only; it works only while your tab "
           "is the one on screen.";
}

json::ordered_json see_app_input_schema() {
    // The field's name and type must stay in step with read_value, which reads the same arguments.
    return json::InputSchema("Input")
        .field("screenshot",
               "Also return a PNG of the Trelvin window, when the text is not enough\n(a layout, a colour, "
               "a chart). Costs far more than the text.",
               json::FieldType::boolean(), false)
        .build();
}

std::shared_ptr<tools::AgentTool> make_see_app_tool(std::weak_ptr<AppControlServices> services) {
    return std::make_shared<SeeAppTool>(std::move(services));
}

}  // namespace trelvin::app::app_control::see_tool
