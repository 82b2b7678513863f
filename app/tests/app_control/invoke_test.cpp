// The window request channel against a scripted main window: ids, the
// answers that count and those that do not, time-outs, cancellation, and
// many requests answered out of order.
#include "app_control/invoke.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "support/scripted_window.hpp"

namespace {

using namespace std::chrono_literals;
using namespace trelvin;
using app::app_control::InvokeResult;
using app::app_control::WindowRequests;
using json::ordered_json;
using trelvin::testing::ScriptedWindow;

// Runs WindowRequests against a scripted window, with the two wired to each other. A request goes
// out as an event carrying an id, the answer comes back through the window with the same id, and
// the caller gets a result or an error text. Most tests end by checking that pending() is zero,
// since an entry left in the table would outlive its caller. The fixture is built anew for each
// test, so ids start again at 1.
class Invoke : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so both ends exist when they are joined. The
    // window is handed a plain pointer, while the request table is given shared ownership of the
    // window.
    Invoke() { window_->connect(requests_.get()); }

    // Blocks the test's thread until the request is answered, fails or reaches its limit, so calls
    // made through this helper run one after another.
    InvokeResult invoke(std::string cmd, ordered_json args, std::chrono::milliseconds limit) {
        return rt_.block_on(requests_->app_invoke(std::move(cmd), std::move(args), limit));
    }

    async::Runtime rt_{2, 1};
    // Must stay above requests_, whose initialiser reads window_; members are initialised in the
    // order they are declared.
    std::shared_ptr<ScriptedWindow> window_ = std::make_shared<ScriptedWindow>();
    std::shared_ptr<WindowRequests> requests_ = std::make_shared<WindowRequests>(window_);
};

TEST_F(Invoke, TheFirstRequestsCarryIdsOneAndTwoToTheMainWindow) {
    // The script sends the request's id back as the result, so the results 1 and 2 below are the
    // ids themselves.
    window_->set_script([](const ordered_json& r) {
        return std::vector<ordered_json>{trelvin::testing::ok_answer(r["id"].get<std::uint64_t>(), r["id"])};
    });
    EXPECT_EQ(invoke("stop_turn", {{"session", "t1"}}, 5s), ordered_json(1));
    EXPECT_EQ(invoke("see_app", {{"session", nullptr}}, 5s), ordered_json(2));
    const auto sent = window_->wait_for(2);
    ASSERT_TRUE(sent);
    // Comparing the dumped text pins the order of the keys too, and shows that a null argument is
    // sent as null, not dropped.
    EXPECT_EQ((*sent)[0].dump(), R"({"id":1,"cmd":"stop_turn","args":{"session":"t1"}})");
    EXPECT_EQ((*sent)[1].dump(), R"({"id":2,"cmd":"see_app","args":{"session":null}})");
    EXPECT_EQ(window_->events(), (std::vector<std::string>{"app-invoke", "app-invoke"}));
    EXPECT_EQ(requests_->pending(), 0u);
}

// Each row answers the one request with these payloads, from these pages.
struct Answer {
    // Empty means the answer came from C++ and not from a page.
    std::optional<std::string> page;
    ordered_json payload;  // "ID" stands for the request's id
};

// Takes the payload by value, so the row keeps its marker. Only top-level values of an object are
// replaced: the array row goes out with the text "ID" still in it, and the quoted marker is left
// for the script below to turn into digits.
ordered_json with_id(ordered_json payload, std::uint64_t id) {
    if (payload.is_object())
        for (auto& [key, value] : payload.items())
            if (value == "ID") value = id;
    return payload;
}

TEST_F(Invoke, OnlyAWellFormedFirstAnswerFromTheMainPageCounts) {
    // The 40 ms limit used below is cut to whole seconds, which gives 0 in the message.
    const std::string timed_out = "`cmd` did not answer within 0 seconds";
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        InvokeResult want;
    };
    // The rows fall into three groups. An accepted answer has ok as the boolean true, and a
    // missing result is read as null. An answer that matches but is not ok ends the request with
    // its error text, even an empty one, or with "the command failed" if that text is missing or
    // not a string. An answer with an unusable id or from another source is ignored, so the
    // request stays open until the limit.
    const Case cases[] = {
        {"a result",
         {{"main", {{"id", "ID"}, {"ok", true}, {"result", {{"x", 1}}}}}},
         ordered_json{{"x", 1}}},
        {"no result is null", {{"main", {{"id", "ID"}, {"ok", true}}}}, ordered_json(nullptr)},
        {"ok as a string",
         {{"main", {{"id", "ID"}, {"ok", "true"}, {"result", 1}}}},
         std::unexpected(std::string("the command failed"))},
        {"no ok",
         {{"main", {{"id", "ID"}, {"result", 1}}}},
         std::unexpected(std::string("the command failed"))},
        {"an error",
         {{"main", {{"id", "ID"}, {"ok", false}, {"error", "No such tab."}}}},
         std::unexpected(std::string("No such tab."))},
        {"an empty error",
         {{"main", {{"id", "ID"}, {"ok", false}, {"error", ""}}}},
         std::unexpected(std::string())},
        {"an error that is no text",
         {{"main", {{"id", "ID"}, {"ok", false}, {"error", 7}}}},
         std::unexpected(std::string("the command failed"))},
        {"twice",
         {{"main", {{"id", "ID"}, {"ok", true}, {"result", 1}}},
          {"main", {{"id", "ID"}, {"ok", true}, {"result", 2}}}},
         ordered_json(1)},
        {"the id as digits in a string",
         {{"main", {{"id", "\"ID\""}, {"ok", true}}}},
         std::unexpected(timed_out)},
        {"the id as a fraction", {{"main", {{"id", 1.5}, {"ok", true}}}}, std::unexpected(timed_out)},
        {"a negative id", {{"main", {{"id", -1}, {"ok", true}}}}, std::unexpected(timed_out)},
        {"no id", {{"main", {{"ok", true}}}}, std::unexpected(timed_out)},
        {"not an object", {{"main", ordered_json::array({"ID", true})}}, std::unexpected(timed_out)},
        {"an id never issued", {{"main", {{"id", 999999}, {"ok", true}}}}, std::unexpected(timed_out)},
        {"from the office page",
         {{"office", {{"id", "ID"}, {"ok", true}, {"result", 1}}}},
         std::unexpected(timed_out)},
        {"from C++",
         {{std::nullopt, {{"id", "ID"}, {"ok", true}, {"result", 1}}}},
         std::unexpected(timed_out)},
        {"the office first, then main",
         {{"office", {{"id", "ID"}, {"ok", true}, {"result", "office"}}},
          {"main", {{"id", "ID"}, {"ok", true}, {"result", "main"}}}},
         ordered_json("main")},
    };
    for (const Case& c : cases) {
        // Capturing the row by reference works because invoke blocks until the request is over,
        // within the same pass of the loop. The script sends the answers itself, as they need a
        // chosen page, and returns an empty list so that nothing more is sent.
        window_->set_script([this, &c](const ordered_json& request) {
            // The id has to be read from the request: all rows share one table, so it grows from
            // row to row.
            const auto id = request["id"].get<std::uint64_t>();
            for (const Answer& a : c.answers) {
                ordered_json payload = with_id(a.payload, id);
                // The id as a string of the same digits.
                if (payload.is_object() && payload.contains("id") && payload["id"] == "\"ID\"")
                    payload["id"] = std::to_string(id);
                window_->answer_from(a.page, payload);
            }
            return std::vector<ordered_json>{};
        });
        EXPECT_EQ(invoke("cmd", ordered_json::object(), 40ms), c.want) << c.what;
        // Checked after ignored answers as well as accepted ones, because the time-out must also
        // remove its entry.
        EXPECT_EQ(requests_->pending(), 0u) << c.what;
    }
}

TEST_F(Invoke, AnAnswerAfterTheLimitIsIgnored) {
    // No script is set yet, so nothing answers and the 30 ms limit is what ends the call.
    EXPECT_EQ(invoke("app_setting", {{"key", "k"}}, 30ms),
              InvokeResult(std::unexpected(std::string("`app_setting` did not answer within 0 seconds"))));
    EXPECT_EQ(requests_->pending(), 0u);
    // Id 1 belonged to the request that has just timed out, the first one in this fixture.
    window_->answer_from("main", trelvin::testing::ok_answer(1, "late"));
    EXPECT_EQ(requests_->pending(), 0u);
    // The next request is not handed the late answer.
    window_->set_script([](const ordered_json& r) {
        return std::vector<ordered_json>{trelvin::testing::ok_answer(r["id"].get<std::uint64_t>(), "own")};
    });
    EXPECT_EQ(invoke("app_setting", {{"key", "k"}}, 5s), ordered_json("own"));
}

TEST(InvokeTimeOut, WholeMinutesFromAMinuteOnSecondsBelow) {
    using app::app_control::did_not_answer;
    // Division drops the remainder: 179 s is 2 minutes and 59 s, reported as 2 minutes. The unit
    // changes at exactly 60 s, so 59999 ms is still told in seconds, as 59.
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {120s, "`app_setting` did not answer within 2 minutes"},
        {21600s, "`app_setting` did not answer within 360 minutes"},
        {60s, "`app_setting` did not answer within 1 minutes"},
        {179s, "`app_setting` did not answer within 2 minutes"},
        {5s, "`app_setting` did not answer within 5 seconds"},
        {59999ms, "`app_setting` did not answer within 59 seconds"},
    };
    for (const auto& [limit, want] : cases) EXPECT_EQ(did_not_answer("app_setting", limit), want);
    EXPECT_EQ(app::app_control::kAppActionLimit, 120s);
}

// Both failures are known when the request is sent, so the caller gets them without waiting out
// the 60 s. A missing window gives a fixed text and emits nothing; a refusal is passed on word for
// word.
TEST_F(Invoke, NoMainWindowOrARefusedEmissionFailsAtOnce) {
    window_->set_exists(false);
    EXPECT_EQ(invoke("stop_turn", ordered_json::object(), 60s),
              InvokeResult(std::unexpected(std::string("the window went away"))));
    EXPECT_TRUE(window_->events().empty());
    window_->set_exists(true);
    window_->set_refusal("the shell is closing");
    EXPECT_EQ(invoke("stop_turn", ordered_json::object(), 60s),
              InvokeResult(std::unexpected(std::string("the shell is closing"))));
    // A refused request must take its entry back out, as no answer will come to do it.
    EXPECT_EQ(requests_->pending(), 0u);
}

TEST_F(Invoke, ACancelledCallerLeavesTheTableEmpty) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The closure is a named local because the coroutine reads `this` through it, so it has to
    // live until block_on returns.
    auto race = [this]() -> boost::asio::awaitable<std::size_t> {
        boost::asio::steady_timer soon(co_await boost::asio::this_coro::executor, 30ms);
        // The || operator finishes with the first side to complete and cancels the other. With 600
        // s against 30 ms the timer wins, which gives index 1 and cancels the request while it is
        // still waiting for an answer.
        auto first = co_await (requests_->app_invoke("stop_turn", ordered_json::object(), 600s) ||
                               soon.async_wait(boost::asio::use_awaitable));
        co_return first.index();
    };
    EXPECT_EQ(rt_.block_on(race()), 1u);
    // Shows that the request had really gone out, so the empty table below comes from cleaning up
    // and not from a request that never started.
    ASSERT_TRUE(window_->wait_for(1));
    EXPECT_EQ(requests_->pending(), 0u);
    window_->answer_from("main", trelvin::testing::ok_answer(1, "too late"));
    EXPECT_EQ(requests_->pending(), 0u);
}

TEST_F(Invoke, FiveHundredRequestsAnsweredInReverseOrderEachGetTheirOwn) {
    constexpr int kCount = 500;
    // Each caller is started on the runtime and leaves a future behind, so the requests are open
    // together. With no script set, none is answered before the loop further down.
    std::vector<std::future<InvokeResult>> callers;
    for (int i = 0; i < kCount; ++i)
        callers.push_back(boost::asio::co_spawn(
            rt_.executor(), requests_->app_invoke("echo", {{"n", i}}, 60s), boost::asio::use_future));
    const auto sent = window_->wait_for(kCount);
    ASSERT_TRUE(sent);
    // Reading the table before the first answer proves that the requests really overlap.
    EXPECT_EQ(requests_->pending(), static_cast<std::size_t>(kCount));
    // An answer takes both its id and its result from the same sent request. The id need not be i
    // + 1, since the order in which the callers start is not fixed; the number n is what ties a
    // result to its caller.
    for (auto it = sent->rbegin(); it != sent->rend(); ++it)
        window_->answer_from(
            "main", trelvin::testing::ok_answer((*it)["id"].get<std::uint64_t>(), (*it)["args"]["n"]));
    // A result handed to the wrong caller would show up as another number at this index.
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(callers[i].get(), ordered_json(i)) << i;
    EXPECT_EQ(requests_->pending(), 0u);
}

}  // namespace
