/*
 * Lets an agent put one caveat before the person without stopping its turn. The call checks the
 * kind and the text, announces the caveat for the calling tab and returns at once; the tool keeps
 * no record of it.
 */
#include "discussions/flag.hpp"

#include <fmt/format.h>

#include "discussions/announce.hpp"
#include "discussions/inputs.hpp"
#include "util/chars.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace trelvin::app::discussions {

namespace {

// Holds nothing but the context, which it passes on without looking inside, so it can also be made
// with an empty one.
class FlagTool final : public tools::AgentTool {
public:
    explicit FlagTool(TabToolsContext context) : context_(std::move(context)) {}

    std::string name() const override { return "flag"; }
    std::string description() const override {
        return "Tell the person a caveat they should know before they decide anything: something you "
               "skipped, "
               "did not test, assumed, are unsure of, did only in part, a risk, or a disagreement with "
               "another "
               "tab. Call it whenever you would otherwise only write the caveat in prose, where it gets "
               "missed "
               "under a long report. One call per caveat, one sentence each. It shows on your turn and in "
               "the "
               "person's list until they acknowledge it, in this tab and in the tab that opened you. It does "
               "not stop your turn or ask anything: for a decision you need, use `ask`.";
    }
    json::ordered_json input_schema() const override { return flag_input_schema(); }
    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext call) override {
        auto input = json::from_value<FlagInput>(args);
        // The allowed kinds are spelled out after the parser's message so that the agent can
        // correct its next call.
        if (!input)
            co_return tools::error_result(
                "bad input: " + input.error().message() +
                ". kind is one of unsure, skipped, assumed, not_tested, disagree, partial, risk.");
        // A view into input->text, not a copy: input must stay alive and unchanged until the text
        // is copied into the announcement.
        std::string_view text = util::trim(input->text);
        if (text.empty()) co_return tools::error_result("Nothing to flag: say what, in one sentence.");
        // Measured after trimming, so blanks at either end do not count. With the limit at 300, a
        // text of 300 passes and one of 301 is refused, not cut.
        if (util::char_count(text) > kFlagChars)
            co_return tools::error_result(fmt::format(
                "Too long for a flag ({} characters at most): one sentence. Put the detail in your report.",
                kFlagChars));
        json::ordered_json said = json::ordered_json::object();
        said["kind"] = std::string(flag_kind_name(input->kind));
        said["text"] = std::string(text);
        // The call id is "flag_" followed by the current time in milliseconds, which tells one
        // flag from the next.
        announce_tab_call(context_, call.tab_id, "flag", "flag_" + std::to_string(util::now_ms()),
                          std::move(said));
        co_return tools::text_result(
            "Flagged. The person sees it on this turn and in their list until they acknowledge it. Carry "
            "on.");
    }

private:
    TabToolsContext context_;
};

}  // namespace

std::shared_ptr<tools::AgentTool> make_flag_tool(TabToolsContext context) {
    return std::make_shared<FlagTool>(std::move(context));
}

}  // namespace trelvin::app::discussions
