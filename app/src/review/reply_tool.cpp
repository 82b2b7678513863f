/*
 * Takes the agent's answer to a comment from raw tool arguments to the stored review. The call
 * reads the input through read_value, resolves the calling tab to its review key, applies the
 * reply to a copy under the reviews lock, saves it and then tells the front-end. The schema
 * functions describe the same three fields to the agent, so they and read_value have to change
 * together.
 */
#include "review/reply_tool.hpp"

#include "json/schema.hpp"
#include "review/commands.hpp"
#include "review/comments.hpp"
#include "review/keys.hpp"
#include "tools/input.hpp"
#include "tools/tool_output.hpp"
#include "util/text.hpp"

namespace trelvin::app::review {

namespace {

using json::FieldType;
using json::ordered_json;

constexpr std::string_view kNoReview = "This tab has no review.";

class ReviewReplyTool final : public tools::AgentTool {
public:
    explicit ReviewReplyTool(std::weak_ptr<ReviewServices> services) : services_(std::move(services)) {}

    std::string name() const override { return "review_reply"; }
    std::string description() const override {
        return "Answer one review comment from the person. Call it once per comment id in the <review-notes> "
               "block you were sent, after you have dealt with that comment. Returns \"recorded\". An "
               "unknown id, or a comment that is already resolved, is an error naming the open ids. You "
               "cannot resolve comments; the person does that.";
    }
    ordered_json input_schema() const override { return reply_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(ordered_json args, calls::CallContext caller) override {
        auto input = tools::read_input<ReplyInput>(args);
        if (!input) co_return std::move(input.error());
        // A call that names no tab has no review to look up.
        if (caller.tab_id.empty()) co_return tools::error_result(std::string(kNoReview));
        // The strong reference lasts for this call only; once the services are gone, the agent is
        // told there is no such tab.
        auto services = services_.lock();
        if (!services) co_return tools::error_result(std::string(kNoSuchTab));
        auto found = co_await find_review_tab(*services, caller.tab_id);
        if (!found) co_return tools::error_result(std::move(found.error()));
        const sessions::SessionPtr tab = std::move(*found);
        // Must run before the reviews lock is taken below, since it takes the tab's state lock and
        // then that same lock itself.
        const std::string key = co_await tab_review_key(*services, tab);
        const std::string id(util::trim(input->id));
        sessions::Review copy;
        {
            // Held from the lookup through the save, so that no other change to the review can
            // slip in between and be overwritten.
            auto guard = co_await services->reviews->lock.lock();
            auto stored = services->reviews->reviews.find(key);
            if (stored != services->reviews->reviews.end()) copy = stored->second;
            // The reply works on the copy; when it is refused, the early return leaves the stored
            // review as it was.
            auto replied = reply_to_review_comment(copy, id, input->state, input->text, review_now());
            if (!replied) co_return tools::error_result(std::move(replied.error()));
            co_await store_review(*services, key, copy);
        }
        // Sent after the guard's scope has ended, so the reviews lock is not held while the event
        // goes out.
        write_review_json(*services->events, tab->id, copy);
        co_return tools::text_result("recorded");
    }

private:
    std::weak_ptr<ReviewServices> services_;
};

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, ReplyInput& out) {
    // All three fields are required; the Fixed default in ReplyInput does not stand in for a state
    // the agent left out.
    return json::read_record(
        node, "struct ReplyInput",
        {json::required("id", out.id), json::required("state", out.state), json::required("text", out.text)});
}

ordered_json reply_schema() {
    return json::order_schema(
        {{"description", "What the agent said a comment came to. A claim, never a verdict."},
         {"type", "string"},
         {"enum", {"fixed", "wont_fix", "question"}}});
}

ordered_json reply_input_schema() {
    return json::InputSchema("ReplyInput")
        .field("id", "The id in brackets, e.g. \"c2\".", FieldType::string())
        .field("state",
               "fixed: you changed the code. wont_fix: you did not, and text says why. question: you need an "
               "answer first.",
               FieldType::named("Reply", reply_schema()))
        .field("text",
               "One or two sentences: what you changed, why you did not, or what you need to know. Max 600 "
               "characters.",
               FieldType::string())
        .build();
}

std::shared_ptr<tools::AgentTool> make_review_reply_tool(std::weak_ptr<ReviewServices> services) {
    return std::make_shared<ReviewReplyTool>(std::move(services));
}

}  // namespace trelvin::app::review
