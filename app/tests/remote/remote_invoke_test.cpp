// Remote invokes on the state the application assembles: the scripted main
// window answers "app-invoke", held approvals sit in the real registry, and
// the answers are read from the connection's outgoing queue.
#include "remote/remote_invoke.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "approvals/request.hpp"
#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "remote/remote_guard.hpp"
#include "state/remote_invoke_services.hpp"
#include "support/app_control_fixture.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::remote {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// The phone side as the relay asks it, refusing or allowing as set, and
// recording what it was asked.
class RecordingPhones final : public phone::RelayPhones {
public:
    explicit RecordingPhones(bool refuse) : refuse_(refuse) {}
    // Follows the guard's convention: nullopt allows the answer, a text refuses it.
    boost::asio::awaitable<std::optional<std::string>> approval_refusal(
        const approvals::ApprovalRequest& request) override {
        // Recorded before the decision, so asked() lists refused requests as well.
        record("approval " + request.id);
        if (refuse_) co_return std::string("Only commands and file edits can be approved from a phone.");
        co_return std::nullopt;
    }
    boost::asio::awaitable<std::expected<ordered_json, std::string>> read_tab_file(
        ordered_json args) override {
        record("file " + args.dump());
        co_return ordered_json{{"data", "aGk="}, {"done", true}};
    }
    std::vector<std::string> asked() {
        // Takes the lock and returns a copy, because the calls may come from the runtime's threads
        // while the test thread reads.
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    void record(std::string what) {
        std::lock_guard lock(mutex_);
        asked_.push_back(std::move(what));
    }
    bool refuse_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
};

class RemoteInvokeTest : public trelvin::testing::AppControlFixture {
protected:
    void SetUp() override {
        start_app();
        // A fatal failure inside start_app() only returns from that function, so without this
        // check the lines below would use a state that may not exist.
        if (HasFatalFailure()) return;
        std::lock_guard lock(state_->remote_shared->relay.mutex);
        // The fixture keeps its own writer in `outbox_`, next to the reader from which tests take
        // the frames. No real connection is involved.
        state_->remote_shared->relay.outbox = outbox_.writer;
        RelayClient client;
        client.id = "c1";
        client.label = "laptop";
        client.allowed = true;
        // Answers go only to clients on this list, so "c1" has to be there for any test that
        // expects a frame.
        state_->remote_shared->relay.clients.push_back(std::move(client));
    }

    // The application's own services with two replacements. Without `phones` the assembled app's
    // phone side stays in place, and some tests rely on that.
    RemoteInvokeServices services(std::shared_ptr<phone::RelayPhones> phones = nullptr) {
        RemoteInvokeServices s = state::remote_invoke_services(*state_);
        if (phones) s.phones = std::move(phones);
        s.limit_override = limit_;
        return s;
    }

    // Returns at once; the future becomes ready when the request has run to its end. This lets a
    // test keep several requests open, each on its own strand.
    std::future<void> start(std::string cmd, ordered_json args, ordered_json id = 1,
                            std::shared_ptr<phone::RelayPhones> phones = nullptr) {
        RemoteInvoke request{"c1", std::move(id), std::move(cmd), std::move(args), "laptop"};
        return boost::asio::co_spawn(runtime_.make_strand(),
                                     run_remote_invoke(services(std::move(phones)), request),
                                     boost::asio::use_future);
    }

    // The next frame that leaves.
    ordered_json next_frame() {
        // Blocks until a frame is queued. Failures use EXPECT and return null because GoogleTest's
        // fatal assertions need a function returning void.
        auto text = trelvin::testing::finish(runtime_, outbox_.reader.next());
        EXPECT_TRUE(text);
        if (!text) return nullptr;
        auto frame = json::read(*text);
        EXPECT_TRUE(frame);
        return frame ? *frame : ordered_json(nullptr);
    }

    // Runs one request to its end and gives its answer frame.
    ordered_json invoke(std::string cmd, ordered_json args,
                        std::shared_ptr<phone::RelayPhones> phones = nullptr) {
        // The id is always 1, which is also the default in the expected frames. Frames leave in
        // queue order, so one left unread by an earlier step would be taken for this answer.
        auto done = start(std::move(cmd), std::move(args), 1, std::move(phones));
        EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return next_frame();
    }

    // The window answers each request at once with `result`.
    void answer_with(ordered_json result) {
        // `result` is captured by copy because the script outlives this call and stays until it is
        // replaced. The request's id is sent back so that the answer finds its request.
        window_->set_script([result](const ordered_json& request) {
            return std::vector<ordered_json>{
                trelvin::testing::ok_answer(request["id"].get<std::uint64_t>(), result)};
        });
    }

    // Holds an approval request as the hold flow does.
    async::OneshotReceiver<std::uint8_t> hold(const std::string& id) {
        approvals::ApprovalRequest r;
        r.id = id;
        r.connection = "prod";
        r.sql = "UPDATE t SET a = 1";
        r.kind = "write";
        auto [tx, rx] = async::oneshot<std::uint8_t>();
        std::lock_guard lock(state_->approvals->held_mutex);
        state_->approvals->held.insert_or_assign(id, approvals::HeldEntry{std::move(r), std::move(tx)});
        // The move is spelled out because a structured binding is not moved from implicitly on
        // return.
        return std::move(rx);
    }
    bool held(const std::string& id) {
        for (const auto& r : approvals::pending_approvals(*state_->approvals))
            if (r.id == id) return true;
        return false;
    }

    Outbox outbox_ = make_outbox();
    std::optional<std::chrono::milliseconds> limit_;
};

// ordered_json compares members in order, so these two builders fix the order of an answer's
// members as well as their values.
ordered_json error_frame(std::string error, ordered_json id = 1) {
    return {{"client", "c1"},
            {"id", std::move(id)},
            {"type", "result"},
            {"ok", false},
            {"error", std::move(error)}};
}
ordered_json value_frame(ordered_json value, ordered_json id = 1) {
    return {{"client", "c1"},
            {"id", std::move(id)},
            {"type", "result"},
            {"ok", true},
            {"value", std::move(value)}};
}

TEST_F(RemoteInvokeTest, RelaySetIsForTheComputerAndLeavesRelayJsonAlone) {
    const fs::path relay_json = paths::config_dir() / "relay.json";
    std::ofstream(relay_json) << "{\"on\":false}";
    EXPECT_EQ(invoke("relay_set", {{"on", true}}),
              error_frame("`relay_set` can only be done at the computer itself."));
    EXPECT_EQ(trelvin::testing::slurp(relay_json), "{\"on\":false}");
    // No event means that the request never reached the window.
    EXPECT_TRUE(window_->events().empty());
}

TEST_F(RemoteInvokeTest, AGuardRefusalIsAnsweredWithoutAskingTheWindow) {
    EXPECT_EQ(invoke("select_space", {{"path", "/etc"}}), error_frame(std::string(kHomeFolderOnly)));
    EXPECT_TRUE(window_->events().empty());
}

TEST_F(RemoteInvokeTest, RequestsReachTheWindowMarkedAsFromTheWeb) {
    answer_with({{"listed", true}});
    // The client claims to be the desktop; that claim must not survive.
    EXPECT_EQ(invoke("list_files", {{"origin", "desktop"}, {"path", "src"}}),
              value_frame({{"listed", true}}));
    // The address in the settings has to win over the one the client sends, and it is passed on
    // with its spaces untouched.
    std::ofstream(paths::config_dir() / "settings.json") << R"({"tibbetOllama":" http://box:11434 "})";
    EXPECT_EQ(invoke("ollama_models", {{"baseUrl", "http://evil:1"}, {"x", 1}}),
              value_frame({{"listed", true}}));

    auto sent = window_->wait_for(2);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)[0]["cmd"], "list_files");
    // An existing "origin" is overwritten in place and stays first. In the second request it was
    // absent, so it is added at the end, after "x".
    EXPECT_EQ((*sent)[0]["args"].dump(), R"({"origin":"web","path":"src"})");
    EXPECT_EQ((*sent)[1]["cmd"], "ollama_models");
    EXPECT_EQ((*sent)[1]["args"].dump(), R"({"baseUrl":" http://box:11434 ","x":1,"origin":"web"})");
}

TEST_F(RemoteInvokeTest, TheOllamaAddressComesFromSettingsOrIsTheDefault) {
    const std::string fallback(kDefaultOllamaUrl);
    struct Case {
        std::optional<std::string> file;
        std::string url;
    };
    // Anything but a usable string falls back to the default: no file, a blank once Unicode spaces
    // are trimmed, a number, a top-level array, and text that is not JSON. In the last row the
    // padding alone is 1,048,576 characters, so a valid address is ignored because the file is
    // over 1 MiB.
    const std::vector<Case> cases = {
        {std::nullopt, fallback},
        {R"({"tibbetOllama":"http://10.0.0.2:11434"})", "http://10.0.0.2:11434"},
        {R"({"tibbetOllama":" \u00a0"})", fallback},
        {R"({"tibbetOllama":5})", fallback},
        {R"(["http://10.0.0.2:11434"])", fallback},
        {"not json", fallback},
        {R"({"tibbetOllama":"http://big:1","pad":")" + std::string(std::size_t{1} << 20, 'x') + "\"}",
         fallback},
    };
    const fs::path settings = paths::config_dir() / "settings.json";
    for (const auto& c : cases) {
        // Clears the previous case's file, which the row without a file depends on.
        fs::remove(settings);
        if (c.file) std::ofstream(settings) << *c.file;
        EXPECT_EQ(ollama_base_url(), c.url) << c.file.value_or("(none)").substr(0, 60);
    }
}

TEST_F(RemoteInvokeTest, AgentEnvironmentValuesAreHidden) {
    answer_with(ordered_json::array(
        {{{"key", "a"},
          {"config", {{"command", "agent"}, {"env", {{"API_KEY", "sk-secret"}, {"MODE", "x"}}}}}}}));
    const auto frame = invoke("acp_agents", ordered_json::object());
    // The names of the variables stay and each value is replaced, the harmless one too. The
    // command beside them is left alone.
    EXPECT_EQ(frame["value"][0]["config"]["env"],
              (ordered_json{{"API_KEY", "(hidden)"}, {"MODE", "(hidden)"}}));
    EXPECT_EQ(frame["value"][0]["config"]["command"], "agent");
}

TEST_F(RemoteInvokeTest, TheTimeLimits) {
    // These may run for 21,600 seconds, which is six hours; the others get two minutes.
    // "Send_prompt" below lands in the short group because names are matched exactly.
    for (std::string_view cmd :
         {"draft_pr", "send_prompt", "inline_edit", "summarize_chat", "resume_saved_chat"})
        EXPECT_EQ(remote_invoke_time_limit(cmd), std::chrono::seconds(21'600)) << cmd;
    for (std::string_view cmd : {"list_files", "create_pr", "relay_status", "Send_prompt"})
        EXPECT_EQ(remote_invoke_time_limit(cmd), std::chrono::seconds(120)) << cmd;
}

TEST_F(RemoteInvokeTest, TheWindowsFailuresAreAnsweredAsItsOwnTexts) {
    window_->set_script([](const ordered_json& request) {
        return std::vector<ordered_json>{{{"id", request["id"]}, {"ok", false}, {"error", "No tab t9."}}};
    });
    EXPECT_EQ(invoke("stop_turn", {{"session", "t9"}}), error_frame("No tab t9."));

    // With no script the window receives the request and says nothing. The 200 ms override stands
    // in for send_prompt's six hours, and the expected message is built from the same limit.
    window_->set_script(nullptr);
    limit_ = std::chrono::milliseconds(200);
    EXPECT_EQ(invoke("send_prompt", {{"text", "hi"}}),
              error_frame(app_control::did_not_answer("send_prompt", *limit_)));

    // A missing window gives its own text and not the one for a timeout.
    window_->set_exists(false);
    EXPECT_EQ(invoke("list_files", ordered_json::object()),
              error_frame(std::string(app_control::kWindowWentAway)));
}

TEST_F(RemoteInvokeTest, AnswersLeaveAsTheyFinishEachWithItsId) {
    auto slow = start("send_prompt", {{"text", "long"}}, "slow");
    // Makes sure the slow request is already with the window, unanswered, before the script is
    // set; otherwise the script would answer it too.
    auto first = window_->wait_for(1);
    ASSERT_TRUE(first);
    answer_with("quick");
    auto fast = start("list_files", ordered_json::object(), 2);
    // The later request is answered first. The ids also keep their JSON types, a number here and a
    // string for the slow one.
    EXPECT_EQ(next_frame(), value_frame("quick", 2));
    // The window matches on the id of the request it was sent, not on the client's "slow"; the
    // answer frame has to translate back.
    window_->answer_from("main", trelvin::testing::ok_answer((*first)[0]["id"].get<std::uint64_t>(), "done"));
    EXPECT_EQ(next_frame(), value_frame("done", "slow"));
    slow.wait();
    fast.wait();
}

TEST_F(RemoteInvokeTest, AClientThatLeftGetsNoAnswerWhileTheCommandStillRan) {
    auto running = start("write_workspace_file", {{"path", "a.txt"}});
    auto sent = window_->wait_for(1);
    ASSERT_TRUE(sent);
    {
        std::lock_guard lock(state_->remote_shared->relay.mutex);
        // The client goes after the window has the request and before it answers, so the command
        // runs but its answer has nobody to go to.
        state_->remote_shared->relay.clients.clear();
    }
    window_->answer_from("main", trelvin::testing::ok_answer((*sent)[0]["id"].get<std::uint64_t>(), nullptr));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ((*sent)[0]["cmd"], "write_workspace_file");
    // Nothing but this marker is queued.
    relay_send(state_->remote_shared->relay, {{"type", "marker"}});
    // The marker coming out first proves that no answer was queued ahead of it. Waiting on an
    // empty queue would merely block.
    EXPECT_EQ(next_frame(), (ordered_json{{"type", "marker"}}));
}

TEST_F(RemoteInvokeTest, ResolvingAnApprovalFromTheWeb) {
    auto allow = std::make_shared<RecordingPhones>(false);
    auto string_true = hold("ap_1");
    // The text "true" is not the boolean true, so the request is resolved as denied. The client
    // gets the same null answer either way; only the receiver shows the decision.
    EXPECT_EQ(invoke("resolve_approval", {{"id", "ap_1"}, {"approved", "true"}}, allow),
              value_frame(nullptr));
    EXPECT_EQ(trelvin::testing::finish(runtime_, string_true.recv()), approvals::kDenied);

    auto approved = hold("ap_2");
    EXPECT_EQ(invoke("resolve_approval", {{"id", "ap_2"}, {"approved", true}}, allow), value_frame(nullptr));
    EXPECT_EQ(trelvin::testing::finish(runtime_, approved.recv()), approvals::kApproved);

    // An id that is not held is answered like any other, but the phone side is not asked about it,
    // as the list below shows.
    EXPECT_EQ(invoke("resolve_approval", {{"id", "ap_9"}, {"approved", true}}, allow), value_frame(nullptr));
    EXPECT_EQ(allow->asked(), (std::vector<std::string>{"approval ap_1", "approval ap_2"}));

    // No id, a number and null each get an error, unlike an unknown id given as text.
    for (const ordered_json& args :
         {ordered_json::object(), ordered_json{{"id", 3}}, ordered_json{{"id", nullptr}}})
        EXPECT_EQ(invoke("resolve_approval", args, allow), error_frame(std::string(kIdRequired)))
            << args.dump();
    EXPECT_TRUE(window_->events().empty());
}

TEST_F(RemoteInvokeTest, ARequestThePhoneRuleRefusesStaysHeld) {
    auto refuse = std::make_shared<RecordingPhones>(true);
    auto waiting = hold("ap_1");
    // The phone rule applies to denying as well as approving. The refusal does not show in the
    // answer, which is the usual null; what tells is that the request is still held.
    EXPECT_EQ(invoke("resolve_approval", {{"id", "ap_1"}, {"approved", false}}, refuse),
              value_frame(nullptr));
    EXPECT_EQ(refuse->asked(), std::vector<std::string>{"approval ap_1"});
    EXPECT_TRUE(held("ap_1"));
    // The assembled app's phone side lets nothing be answered from afar yet.
    EXPECT_EQ(invoke("resolve_approval", {{"id", "ap_1"}, {"approved", true}}), value_frame(nullptr));
    EXPECT_TRUE(held("ap_1"));
}

TEST_F(RemoteInvokeTest, ChatImagesAreReadByThePhoneSide) {
    auto phones = std::make_shared<RecordingPhones>(false);
    const ordered_json args = {{"session", "t1"}, {"path", "shot.png"}, {"offset", 0}};
    EXPECT_EQ(invoke("chat_image", args, phones), value_frame({{"data", "aGk="}, {"done", true}}));
    // The arguments arrive as the client sent them, with no "origin" added, unlike requests that
    // go to the window.
    EXPECT_EQ(phones->asked(), std::vector<std::string>{"file " + args.dump()});
    // Without the recorder the assembled app's own phone side answers, and it reports that it has
    // no chat image.
    EXPECT_EQ(invoke("chat_image", args), error_frame(std::string(phone::kNoChatImageHere)));
    EXPECT_TRUE(window_->events().empty());
}

}  // namespace
}  // namespace trelvin::app::remote
