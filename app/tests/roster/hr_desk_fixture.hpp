#pragma once
// The application's state as start-up assembles it, with the fake agent under
// [acp], for the HR desk: turns run as the IPC layer runs them, each its own
// task, and what they send is read back from the event sink.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <signal.h>

#include <future>
#include <string>
#include <vector>

#include "roster/hr_desk/chat.hpp"
#include "support/oneshot_fixture.hpp"

namespace trelvin::testing {

class HrDeskTest : public OneshotAppTest {
protected:
    // As the application does: an agent that has gone must not end us while
    // we write to it.
    HrDeskTest() { ::signal(SIGPIPE, SIG_IGN); }

    using Turn = std::expected<void, std::string>;

    std::future<Turn> launch(app::roster::HrAsk ask) {
        return boost::asio::co_spawn(runtime_.make_strand(),
                                     app::roster::hr_chat(*state_->tabs, *state_->hr_desk, std::move(ask)),
                                     boost::asio::use_future);
    }
    Turn turn(app::roster::HrAsk ask) {
        return finish(runtime_, app::roster::hr_chat(*state_->tabs, *state_->hr_desk, std::move(ask)));
    }

    RecordingEvents& events() const { return static_cast<RecordingEvents&>(*state_->events); }
    // The payloads of one event, in order.
    std::vector<json::ordered_json> sent(const std::string& event) const {
        std::vector<json::ordered_json> out;
        for (const auto& s : events().sent())
            if (s.event == event) out.push_back(s.payload);
        return out;
    }
    std::vector<json::ordered_json> chat() const { return sent("hr-chat"); }
    // The final "background" events of the jobs with this label.
    std::vector<json::ordered_json> jobs_ended(const std::string& label) const {
        std::vector<json::ordered_json> out;
        for (const auto& job : sent("background"))
            if (job["label"] == label && job["state"] != "running") out.push_back(job);
        return out;
    }

    static app::roster::HrAsk ask(std::uint64_t id, std::vector<app::roster::HrLine> lines) {
        app::roster::HrAsk a;
        a.id = id;
        a.model = "m";
        a.lines = std::move(lines);
        a.team = "agent-1: fixing the login page";
        return a;
    }
};

}  // namespace trelvin::testing
