#pragma once
// What the local web server's tests share: real tabs in a real session
// manager, the approvals and questions registries, the task list and the
// mirror, and a started server reached on 127.0.0.1 only.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "approvals/questions.hpp"
#include "approvals/registry.hpp"
#include "http/client.hpp"
#include "remote/lan_commands.hpp"
#include "remote/lan_server.hpp"
#include "remote/lan_token.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/tab_tasks.hpp"
#include "support/sessions_fixture.hpp"

namespace trelvin::testing {

struct LanAnswer {
    long status = 0;
    std::string body;
    http::Headers headers;
};

class LanTest : public SessionsTest {
protected:
    void SetUp() override {
        manager_ = make_manager();
        approvals_ = app::approvals::new_approvals({});
        questions_ = app::approvals::new_questions(events_);
        tasks_ = std::make_shared<app::sessions::TabTasks>(events_);
        slot_.port = 0;
    }
    void TearDown() override { run(app::remote::remote_stop(slot_)); }

    app::remote::LanHandles handles() { return {events_, manager_, approvals_, questions_, tasks_, mirror_}; }

    // The running server's port and token, from its link.
    static std::uint16_t port_of(const std::string& url) {
        auto colon = url.rfind(':');
        return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
    }
    static std::string token_of(const std::string& url) { return url.substr(url.find("?t=") + 3); }

    json::ordered_json start() {
        auto started = run(app::remote::remote_start(slot_, runtime_.executor(), handles()));
        EXPECT_TRUE(started) << started.error();
        return started.value_or(nullptr);
    }
    std::string url() const { return slot_.server ? slot_.server->url : std::string(); }
    std::string token() const { return token_of(url()); }

    // Over the network, on 127.0.0.1 at the link's port.
    LanAnswer send(const std::string& method, const std::string& target,
                   std::vector<http::Header> headers = {}, std::optional<std::uint16_t> port = std::nullopt) {
        http::Request request;
        request.method = method;
        request.url = "http://127.0.0.1:" + std::to_string(port ? *port : port_of(url())) + target;
        request.timeout = std::chrono::seconds(10);
        for (auto& h : headers) request.headers.add(h.name, h.value);
        auto client = http::http_client();
        return run([](std::shared_ptr<http::Client> client,
                      http::Request request) -> boost::asio::awaitable<LanAnswer> {
            auto response = co_await client->send(std::move(request));
            if (!response) co_return LanAnswer{-1, response.error().text(), {}};
            auto body = co_await response->read_all();
            co_return LanAnswer{response->status(), body ? *body : "", response->headers()};
        }(client, std::move(request)));
    }
    LanAnswer get(const std::string& target, std::vector<http::Header> headers = {}) {
        return send("GET", target, std::move(headers));
    }

    // In-process, as the relay road calls it.
    app::remote::LanResponse route(const std::string& method, const std::string& target,
                                   std::vector<std::pair<std::string, std::string>> headers = {},
                                   app::remote::LanRoad road = {}) {
        app::remote::LanRequest request;
        request.version(11);
        request.method_string(method);
        request.target(target);
        for (auto& [name, value] : headers) request.insert(name, value);
        return run(slot_.server->router->route(std::move(request), std::move(road)));
    }

    void set_working(app::sessions::Session& tab, std::string reply) {
        run([&]() -> boost::asio::awaitable<void> {
            {
                auto live = co_await tab.state.write();
                live->status = app::sessions::TabStatus::Working;
            }
            auto hosted = co_await tab.hosted.write();
            *hosted = std::make_shared<app::sessions::HostedAgent>();
            (*hosted)->reply->text = std::move(reply);
        }());
    }

    std::shared_ptr<app::sessions::SessionsManager> manager_;
    app::approvals::ApprovalsPtr approvals_;
    app::approvals::QuestionsPtr questions_;
    std::shared_ptr<app::sessions::TabTasks> tasks_;
    std::shared_ptr<app::remote::ManagerMirror> mirror_ = std::make_shared<app::remote::ManagerMirror>();
    app::remote::LanSlot slot_;
};

}  // namespace trelvin::testing
