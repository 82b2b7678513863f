#pragma once
// A loopback stand-in for GitHub's web and API hosts on one HTTP server
// (both bases are its address): the device sign-in and token endpoints,
// /user, /user/repos and /user/installations, the repository routes (pull
// requests, their reviews and comments) as the test scripts them, and
// git's smart HTTP for repositories through `git http-backend`, which
// demands the Basic credentials "x-access-token:<token>". Every request is
// recorded with its method, path, headers and body.
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "testing/http_server.hpp"

namespace trelvin::testing {

class FakeGithub {
public:
    FakeGithub();

    // "http://127.0.0.1:<port>", the API and the web base alike.
    std::string base_url() const { return server_.base_url(); }

    // /user answers {"login"} for this bearer token; others get 401.
    void add_account(std::string token, std::string login);
    // The answer of POST /login/device/code.
    void set_device_code(json::ordered_json answer);
    // Answers of POST /login/oauth/access_token, in order (device polls and
    // refreshes alike); past the last one a 500.
    void push_token_answer(json::ordered_json answer, unsigned status = 200);
    void set_repos(json::ordered_json list);
    void set_installations(json::ordered_json answer);
    // Answers `method` on `path` (the target without its query) until set
    // again. An array is cut to the request's per_page (30 without one), one
    // page as GitHub gives it.
    void set_route(std::string method, std::string path, json::ordered_json body, unsigned status = 200);
    // The same with a body that need not be JSON.
    void set_route_text(std::string method, std::string path, std::string body, unsigned status = 200);
    // Serves the bare repositories under `root` at /<path below root>,
    // to requests carrying Basic x-access-token:<token>.
    void serve_repositories(std::filesystem::path root, std::string token);

    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // The recorded requests whose path (the target without its query) is `path`.
    std::vector<RecordedRequest> requests_to(std::string_view path) const;

private:
    ScriptedResponse answer(const RecordedRequest& request);
    ScriptedResponse git_backend(const RecordedRequest& request);

    mutable std::mutex mutex_;  // guards the script below; the server's thread reads it
    std::map<std::string, std::string> accounts_;
    json::ordered_json device_code_;
    std::deque<std::pair<unsigned, json::ordered_json>> token_answers_;
    json::ordered_json repos_ = json::ordered_json::array();
    json::ordered_json installations_ = json::ordered_json{{"total_count", 1}};
    struct Route {
        unsigned status = 200;
        std::optional<json::ordered_json> json;
        std::string text;
    };
    std::map<std::pair<std::string, std::string>, Route> routes_;
    std::optional<std::filesystem::path> repo_root_;
    std::string repo_token_;
    HttpServer server_;
};

}  // namespace trelvin::testing
