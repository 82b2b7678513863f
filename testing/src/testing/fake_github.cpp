#include "testing/fake_github.hpp"

#include <string_view>

#include "process/output.hpp"
#include "util/base64.hpp"

namespace trelvin::testing {

namespace {

using json::ordered_json;

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

std::string query_of(const std::string& target) {
    const auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

ScriptedResponse json_answer(unsigned status, const ordered_json& body) {
    return ScriptedResponse::json(status, body.dump());
}

// The first page of `list` for the request's per_page.
ordered_json one_page(const ordered_json& list, const std::string& target) {
    const std::string query = query_of(target);
    std::size_t per_page = 30;
    if (auto at = query.find("per_page="); at != std::string::npos)
        per_page = std::stoul(query.substr(at + 9));
    ordered_json page = ordered_json::array();
    for (std::size_t i = 0; i < list.size() && i < per_page; ++i) page.push_back(list[i]);
    return page;
}

// A CGI answer: header lines, a blank line, the body.
ScriptedResponse from_cgi(const std::string& out) {
    auto end = out.find("\r\n\r\n");
    std::size_t skip = 4;
    if (end == std::string::npos) {
        end = out.find("\n\n");
        skip = 2;
    }
    if (end == std::string::npos) return ScriptedResponse::text(500, "bad CGI answer");
    ScriptedResponse response;
    std::string_view head(out.data(), end);
    while (!head.empty()) {
        auto line_end = head.find('\n');
        std::string_view line = head.substr(0, line_end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::string value(line.substr(colon + 1));
        while (value.starts_with(' ')) value.erase(0, 1);
        if (name == "Status")
            response.status = static_cast<unsigned>(std::stoul(value));
        else
            response.headers.emplace_back(std::move(name), std::move(value));
    }
    response.parts.push_back(out.substr(end + skip));
    return response;
}

}  // namespace

FakeGithub::FakeGithub() {
    server_.set_handler([this](const RecordedRequest& request) { return answer(request); });
}

void FakeGithub::add_account(std::string token, std::string login) {
    std::lock_guard lock(mutex_);
    accounts_[std::move(token)] = std::move(login);
}

void FakeGithub::set_device_code(ordered_json answer) {
    std::lock_guard lock(mutex_);
    device_code_ = std::move(answer);
}

void FakeGithub::push_token_answer(ordered_json answer, unsigned status) {
    std::lock_guard lock(mutex_);
    token_answers_.emplace_back(status, std::move(answer));
}

void FakeGithub::set_repos(ordered_json list) {
    std::lock_guard lock(mutex_);
    repos_ = std::move(list);
}

void FakeGithub::set_installations(ordered_json answer) {
    std::lock_guard lock(mutex_);
    installations_ = std::move(answer);
}

void FakeGithub::set_route(std::string method, std::string path, ordered_json body, unsigned status) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(path)}] = Route{status, std::move(body), {}};
}

void FakeGithub::set_route_text(std::string method, std::string path, std::string body, unsigned status) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(path)}] = Route{status, std::nullopt, std::move(body)};
}

void FakeGithub::serve_repositories(std::filesystem::path root, std::string token) {
    std::lock_guard lock(mutex_);
    repo_root_ = std::move(root);
    repo_token_ = std::move(token);
}

std::vector<RecordedRequest> FakeGithub::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : server_.requests())
        if (path_of(request.target) == path) out.push_back(std::move(request));
    return out;
}

ScriptedResponse FakeGithub::answer(const RecordedRequest& request) {
    const std::string path = path_of(request.target);
    std::unique_lock lock(mutex_);
    if (request.method == "POST" && path == "/login/device/code") return json_answer(200, device_code_);
    if (request.method == "POST" && path == "/login/oauth/access_token") {
        if (token_answers_.empty()) return json_answer(500, {{"message", "no answer scripted"}});
        auto [status, body] = std::move(token_answers_.front());
        token_answers_.pop_front();
        return json_answer(status, body);
    }
    if (request.method == "GET" && path == "/user") {
        const auto authorization = request.header("Authorization").value_or("");
        for (const auto& [token, login] : accounts_)
            if (authorization == "Bearer " + token) return json_answer(200, {{"login", login}});
        return json_answer(401, {{"message", "Bad credentials"}});
    }
    if (request.method == "GET" && path == "/user/repos")
        return json_answer(200, one_page(repos_, request.target));
    if (request.method == "GET" && path == "/user/installations") return json_answer(200, installations_);
    if (auto route = routes_.find({request.method, path}); route != routes_.end()) {
        const Route& r = route->second;
        if (!r.json) return ScriptedResponse::text(r.status, r.text);
        return json_answer(r.status, r.json->is_array() ? one_page(*r.json, request.target) : *r.json);
    }
    if (repo_root_) {
        lock.unlock();
        return git_backend(request);
    }
    return json_answer(404, {{"message", "Not Found"}});
}

ScriptedResponse FakeGithub::git_backend(const RecordedRequest& request) {
    std::filesystem::path root;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        root = *repo_root_;
        token = repo_token_;
    }
    const std::string expected = "Basic " + util::base64_encode("x-access-token:" + token);
    if (request.header("Authorization") != expected) {
        auto refused = ScriptedResponse::text(401, "authentication required");
        refused.headers.emplace_back("WWW-Authenticate", "Basic realm=\"fake\"");
        return refused;
    }
    process::Command command;
    command.program = "git";
    command.args = {"http-backend"};
    command.env = process::Environment::current();
    std::vector<process::EnvChange> cgi{
        {"GIT_PROJECT_ROOT", root.string()},
        {"GIT_HTTP_EXPORT_ALL", "1"},
        {"PATH_INFO", path_of(request.target)},
        {"QUERY_STRING", query_of(request.target)},
        {"REQUEST_METHOD", request.method},
        {"CONTENT_TYPE", request.header("Content-Type").value_or("")},
        {"CONTENT_LENGTH", std::to_string(request.body.size())},
        {"REMOTE_USER", "x-access-token"},
        {"REMOTE_ADDR", "127.0.0.1"},
    };
    if (auto encoding = request.header("Content-Encoding"))
        cgi.push_back({"HTTP_CONTENT_ENCODING", *encoding});
    if (auto protocol = request.header("Git-Protocol")) cgi.push_back({"GIT_PROTOCOL", *protocol});
    command.env.apply(cgi);
    process::RunOptions options;
    options.input = request.body;
    auto ran = process::output(std::move(command), options);
    if (!ran) return ScriptedResponse::text(500, ran.error().message());
    return from_cgi(ran->out.bytes);
}

}  // namespace trelvin::testing
