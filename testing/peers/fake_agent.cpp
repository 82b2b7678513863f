// A scripted agent program speaking the agent protocol on its standard input
// and output, for tests of the client. It answers every method with a sound
// default, and a scenario file changes what it does per method:
//
//   fake_agent [--launcher] [--scenario FILE] [--log FILE]
//
// With --launcher it plays a wrapper: it starts itself again (without the
// flag) as a child that inherits the three streams, waits for that child and
// exits with its status, as launchers of real agents do.
//
// The scenario is a list of blocks. "start" runs before the first line is
// read; "eof" runs once the input has ended, before the agent exits (unless
// the block ends it otherwise); "on METHOD" runs for each message of that
// method (several blocks for one method are used in turn, the last one again
// and again). Actions:
//
//   reply JSON              answer the current request with this result
//   answer JSON             answer with these members ({"error":...}, or both)
//   raw TEXT                write TEXT as one line, unchanged
//   bytes HEX               write these bytes and "\n" (non-UTF-8 lines)
//   update JSON             session/update with this update object
//   notify METHOD JSON      a notification
//   request METHOD JSON     a request of our own; waits for its answer ($r)
//   request_nowait METHOD JSON   the same without waiting
//   request_id ID METHOD JSON    a request with this id; waits for its answer
//   await_all               wait for the answers of every request sent
//   expect METHOD           wait until a message of that method arrives
//   reply_expected JSON     answer the request "expect" last waited for
//   stderr TEXT             one line on standard error
//   sleep MS | exit CODE | hang (read until end of input) | close_stdout
//   grandchild FILE         start `sleep 1000` (sharing our pipes), pid to FILE
//   shell TEXT              run `sh -c TEXT` as agent programs run their own
//                           commands (output to /dev/null) and wait for it
//   flood N                 N small message chunks
//   big BYTES               one message chunk of BYTES bytes
//   mcp_call TOOL JSON      call TOOL with these arguments through the MCP
//                           server "trelvin" of the current message's
//                           mcpServers, or else of the last session/new or
//                           session/load that carried them, so a block of
//                           session/prompt calls it mid-turn (streamable
//                           HTTP, its headers sent); the tools/call result
//                           becomes $r
//   mcp_list                the same server's tools/list; its result
//                           becomes $r
//   record_chat             keep a record of the session as agent programs
//                           do: a file in the agent configuration folder
//                           (CLAUDE_CONFIG_DIR, else $HOME/.claude) under
//                           "projects", keyed by the working folder, files
//                           under $HOME/.gemini's "tmp" and "history" in
//                           folders named as the working folder, and one
//                           in the working folder
//
// In texts, $id is the current request's id, $session its session id (JSON),
// $r.KEY a member of the last awaited answer's result, and $hex32 the first
// run of exactly 32 lower-case hex digits in that result (a code or token a
// tool result carries; empty when none). Every line read is
// logged as "recv LINE", every line written as "sent LINE".
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

struct Block {
    std::vector<std::string> actions;
};

struct Message {
    std::string line;
    json value;  // discarded when the line is not JSON
    bool is_request() const { return value.is_object() && value.contains("method") && value.contains("id"); }
    bool is_notification() const {
        return value.is_object() && value.contains("method") && !value.contains("id");
    }
    bool is_response() const {
        return value.is_object() && !value.contains("method") && value.contains("id");
    }
    std::string method() const {
        return value.is_object() && value.contains("method") && value["method"].is_string()
                   ? value["method"].get<std::string>()
                   : "";
    }
};

// One POST of the MCP streamable HTTP transport; JSON answers only.
struct HttpAnswer {
    long status = 0;
    std::string body;
    std::string session;
};

HttpAnswer mcp_post(const std::string& url, const std::vector<std::string>& headers, const json& message) {
    HttpAnswer out;
    CURL* curl = curl_easy_init();
    if (!curl) return out;
    std::string body = message.dump();
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Accept: application/json, text/event-stream");
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    auto on_body = +[](char* data, std::size_t size, std::size_t n, void* user) -> std::size_t {
        static_cast<HttpAnswer*>(user)->body.append(data, size * n);
        return size * n;
    };
    auto on_header = +[](char* data, std::size_t size, std::size_t n, void* user) -> std::size_t {
        std::string line(data, size * n);
        std::string lower = line;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("mcp-session-id:", 0) == 0) {
            std::string value = line.substr(15);
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
                value.erase(0, 1);
            while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
            static_cast<HttpAnswer*>(user)->session = value;
        }
        return size * n;
    };
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return out;
}

class Agent {
public:
    Agent(std::map<std::string, std::vector<Block>> blocks, std::optional<Block> start,
          std::optional<Block> eof, std::FILE* log)
        : blocks_(std::move(blocks)), start_(std::move(start)), eof_block_(std::move(eof)), log_(log) {}

    int run() {
        if (start_) run_block(*start_, nullptr);
        for (;;) {
            auto m = next_message();
            if (!m) input_ended();
            dispatch(*m);
        }
    }

private:
    [[noreturn]] void input_ended() {
        if (eof_block_) {
            Block block = std::move(*eof_block_);
            eof_block_.reset();
            run_block(block, nullptr);
        }
        std::fflush(nullptr);
        std::exit(0);
    }

    // --- input ---
    std::optional<std::string> read_line() {
        for (;;) {
            auto nl = in_.find('\n');
            if (nl != std::string::npos) {
                std::string line = in_.substr(0, nl);
                in_.erase(0, nl + 1);
                return line;
            }
            if (eof_) {
                if (in_.empty()) return std::nullopt;
                std::string line = std::move(in_);
                in_.clear();
                return line;
            }
            char buf[65536];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            in_.append(buf, static_cast<std::size_t>(n));
        }
    }

    std::optional<Message> read_message() {
        auto line = read_line();
        if (!line) return std::nullopt;
        log("recv " + *line);
        Message m{*line, json()};
        try {
            m.value = json::parse(*line);
        } catch (...) {
        }
        return m;
    }

    std::optional<Message> next_message() {
        if (!queue_.empty()) {
            Message m = std::move(queue_.front());
            queue_.pop_front();
            return m;
        }
        return read_message();
    }

    // Reads until `done` accepts a message; everything else waits its turn.
    template <typename Done>
    bool wait_for(Done done) {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (done(*it)) {
                queue_.erase(it);
                return true;
            }
        }
        for (;;) {
            auto m = read_message();
            if (!m) return false;
            if (done(*m)) return true;
            queue_.push_back(std::move(*m));
        }
    }

    // --- output ---
    void log(const std::string& entry) {
        if (!log_) return;
        std::fwrite(entry.data(), 1, entry.size(), log_);
        std::fputc('\n', log_);
        std::fflush(log_);
    }

    void write_line(const std::string& line) {
        log("sent " + line);
        std::string data = line + "\n";
        const char* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            ssize_t n = ::write(1, p, left);
            if (n <= 0) std::exit(3);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    void send(const json& message) { write_line(message.dump()); }

    // --- actions ---
    std::string substitute(std::string text, const Message* current) const {
        auto replace_all = [&](const std::string& key, const std::string& value) {
            for (std::size_t pos = 0; (pos = text.find(key, pos)) != std::string::npos; pos += value.size())
                text.replace(pos, key.size(), value);
        };
        for (std::size_t pos = 0; (pos = text.find("$r.", pos)) != std::string::npos;) {
            std::size_t end = pos + 3;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            std::string key = text.substr(pos + 3, end - pos - 3);
            std::string value =
                last_result_.is_object() && last_result_.contains(key) ? last_result_[key].dump() : "null";
            text.replace(pos, end - pos, value);
            pos += value.size();
        }
        if (text.find("$hex32") != std::string::npos) replace_all("$hex32", first_hex32(last_result_.dump()));
        replace_all("$session", json(session_of(current)).dump());
        replace_all("$id", current && current->value.contains("id") ? current->value["id"].dump() : "null");
        return text;
    }

    static std::string first_hex32(const std::string& text) {
        auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
        for (std::size_t i = 0; i < text.size();) {
            std::size_t end = i;
            while (end < text.size() && hex(text[end])) ++end;
            if (end - i == 32) return text.substr(i, 32);
            i = end == i ? i + 1 : end;
        }
        return {};
    }

    std::string session_of(const Message* current) const {
        if (current && current->value.is_object()) {
            const json& params = current->value.value("params", json());
            if (params.is_object() && params.contains("sessionId") && params["sessionId"].is_string())
                return params["sessionId"].get<std::string>();
        }
        return session_;
    }

    void answer(const Message* current, json body) {
        json m = json::object();
        m["jsonrpc"] = "2.0";
        m["id"] = current && current->value.contains("id") ? current->value["id"] : json();
        for (auto& [k, v] : body.items()) m[k] = v;
        send(m);
    }

    void reply(const Message* current, json result) { answer(current, json{{"result", std::move(result)}}); }

    void send_update(const Message* current, json update) {
        json params = json::object();
        params["sessionId"] = session_of(current);
        params["update"] = std::move(update);
        json m = json::object();
        m["jsonrpc"] = "2.0";
        m["method"] = "session/update";
        m["params"] = std::move(params);
        send(m);
    }

    json send_request(json id, const std::string& method, json params) {
        json m = json::object();
        m["jsonrpc"] = "2.0";
        m["id"] = id;
        m["method"] = method;
        m["params"] = std::move(params);
        send(m);
        return id;
    }

    void await_answer(const json& id) {
        wait_for([&](const Message& m) {
            if (!m.is_response() || m.value["id"] != id) return false;
            last_result_ = m.value.value("result", json());
            outstanding_.erase(id.dump());
            return true;
        });
    }

    static json mcp_servers_of(const Message& m) {
        const json& params = m.value.is_object() ? m.value.value("params", json()) : json();
        if (!params.is_object() || !params.contains("mcpServers") || !params["mcpServers"].is_array())
            return json();
        return params["mcpServers"];
    }

    // initialize, initialized and tools/call through the "trelvin" entry; the
    // call's result, or {"http_status": N} when the bridge refused.
    json call_bridge_tool(const Message* current, const std::string& tool, json args) const {
        return call_bridge(current, "tools/call", {{"name", tool}, {"arguments", std::move(args)}});
    }

    json call_bridge(const Message* current, const std::string& method, json params) const {
        json servers = current ? mcp_servers_of(*current) : json();
        if (servers.is_null()) servers = session_servers_.is_null() ? json::array() : session_servers_;
        for (const auto& server : servers) {
            if (!server.is_object() || server.value("name", "") != "trelvin") continue;
            std::string url = server.value("url", "");
            std::vector<std::string> headers;
            for (const auto& h : server.value("headers", json::array()))
                headers.push_back(h.value("name", "") + ": " + h.value("value", ""));
            auto init = mcp_post(url, headers,
                                 {{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"method", "initialize"},
                                  {"params",
                                   {{"protocolVersion", "2025-06-18"},
                                    {"capabilities", json::object()},
                                    {"clientInfo", {{"name", "fake_agent"}, {"version", "1"}}}}}});
            if (init.status != 200) return {{"http_status", init.status}};
            headers.push_back("Mcp-Session-Id: " + init.session);
            headers.push_back("MCP-Protocol-Version: 2025-06-18");
            mcp_post(url, headers, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
            auto called =
                mcp_post(url, headers,
                         {{"jsonrpc", "2.0"}, {"id", 2}, {"method", method}, {"params", std::move(params)}});
            if (called.status != 200) return {{"http_status", called.status}};
            json answer = json::parse(called.body, nullptr, false);
            return answer.is_object() ? answer.value("result", json()) : json();
        }
        return {{"error", "no trelvin server in mcpServers"}};
    }

    static std::pair<std::string, std::string> split_word(const std::string& s) {
        auto sp = s.find(' ');
        if (sp == std::string::npos) return {s, ""};
        return {s.substr(0, sp), s.substr(sp + 1)};
    }

    void run_block(const Block& block, const Message* current) {
        for (const auto& raw_action : block.actions) {
            auto [verb, rest_raw] = split_word(raw_action);
            std::string rest = substitute(rest_raw, current);
            if (verb == "reply") {
                reply(current, json::parse(rest));
            } else if (verb == "answer") {
                answer(current, json::parse(rest));
            } else if (verb == "reply_expected") {
                // Answers the request the last "expect" waited for, whatever its id.
                json m = json::object();
                m["jsonrpc"] = "2.0";
                m["id"] = expected_id_;
                m["result"] = json::parse(rest);
                send(m);
            } else if (verb == "raw") {
                write_line(rest);
            } else if (verb == "bytes") {
                std::string bytes;
                for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
                    bytes += static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16));
                write_line(bytes);
            } else if (verb == "update") {
                send_update(current, json::parse(rest));
            } else if (verb == "notify") {
                auto [method, params] = split_word(rest);
                json m = json::object();
                m["jsonrpc"] = "2.0";
                m["method"] = method;
                m["params"] = json::parse(params);
                send(m);
            } else if (verb == "request" || verb == "request_nowait") {
                auto [method, params] = split_word(rest);
                json id = next_id_++;
                outstanding_.insert(id.dump());
                send_request(id, method, json::parse(params));
                if (verb == "request") await_answer(id);
            } else if (verb == "request_id") {
                auto [id_text, tail] = split_word(rest);
                auto [method, params] = split_word(tail);
                json id = json::parse(id_text);
                outstanding_.insert(id.dump());
                send_request(id, method, json::parse(params));
                await_answer(id);
            } else if (verb == "await_all") {
                while (!outstanding_.empty()) {
                    json id = json::parse(*outstanding_.begin());
                    await_answer(id);
                }
            } else if (verb == "expect") {
                if (!wait_for([&](const Message& m) {
                        if (m.method() != rest) return false;
                        expected_id_ = m.value.value("id", json());
                        return true;
                    }))
                    input_ended();
            } else if (verb == "stderr") {
                std::string line = rest + "\n";
                (void)!::write(2, line.data(), line.size());
            } else if (verb == "sleep") {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
            } else if (verb == "exit") {
                std::fflush(nullptr);
                std::_Exit(std::stoi(rest));
            } else if (verb == "hang") {
                while (read_message()) {
                }
                input_ended();
            } else if (verb == "close_stdout") {
                ::close(1);
            } else if (verb == "shell") {
                pid_t pid = ::fork();
                if (pid == 0) {
                    const int null = ::open("/dev/null", O_RDWR);
                    ::dup2(null, 0);
                    ::dup2(null, 1);
                    ::dup2(null, 2);
                    ::execl("/bin/sh", "sh", "-c", rest.c_str(), static_cast<char*>(nullptr));
                    std::_Exit(127);
                }
                int status = 0;
                while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            } else if (verb == "grandchild") {
                pid_t pid = ::fork();
                if (pid == 0) {
                    ::execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
                    std::_Exit(127);
                }
                std::ofstream(rest) << pid << "\n";
            } else if (verb == "flood") {
                long n = std::stol(rest);
                for (long i = 0; i < n; ++i)
                    send_update(current, json{{"sessionUpdate", "agent_message_chunk"},
                                              {"content", {{"type", "text"}, {"text", "x"}}}});
            } else if (verb == "mcp_call") {
                auto [tool, args] = split_word(rest);
                last_result_ =
                    call_bridge_tool(current, tool, args.empty() ? json::object() : json::parse(args));
            } else if (verb == "mcp_list") {
                last_result_ = call_bridge(current, "tools/list", json::object());
            } else if (verb == "record_chat") {
                record_chat();
            } else if (verb == "big") {
                std::string text(static_cast<std::size_t>(std::stol(rest)), 'a');
                send_update(current, json{{"sessionUpdate", "agent_message_chunk"},
                                          {"content", {{"type", "text"}, {"text", std::move(text)}}}});
            } else {
                std::fprintf(stderr, "fake_agent: unknown action %s\n", verb.c_str());
                std::exit(2);
            }
        }
    }

    static void record_chat() {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return;
        std::string key;
        for (const char* p = cwd; *p; ++p) key += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '-';
        const char* config = std::getenv("CLAUDE_CONFIG_DIR");
        const char* home = std::getenv("HOME");
        const std::string base = config ? config : std::string(home ? home : ".") + "/.claude";
        const std::string folder = base + "/projects/" + key;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return;
        std::ofstream(folder + "/session.jsonl") << "{}\n";
        std::ofstream(std::string(cwd) + "/notes.txt") << "kept\n";
        // gemini's layout: the chat and the prompt history under the folder's name.
        const std::string gemini = std::string(home ? home : ".") + "/.gemini/";
        const std::string name = std::filesystem::path(cwd).filename().string();
        std::filesystem::create_directories(gemini + "tmp/" + name + "/chats", ec);
        std::filesystem::create_directories(gemini + "history/" + name, ec);
        std::ofstream(gemini + "tmp/" + name + "/chats/session-1.jsonl") << "{}\n";
        std::ofstream(gemini + "history/" + name + "/.project_root") << cwd << "\n";
    }

    void default_answer(const Message& m) {
        const std::string method = m.method();
        if (method == "initialize") {
            reply(&m, json{{"protocolVersion", 1},
                           {"agentCapabilities", {{"loadSession", true}}},
                           {"authMethods", json::array()}});
        } else if (method == "session/new") {
            reply(&m, json{{"sessionId", session_}});
        } else if (method == "session/load") {
            reply(&m, json::object());
        } else if (method == "session/set_config_option") {
            reply(&m, json{{"configOptions", json::array()}});
        } else if (method == "session/prompt") {
            reply(&m, json{{"stopReason", "end_turn"}});
        } else if (method == "authenticate" || method == "_session/async_task/stop") {
            reply(&m, json::object());
        } else {
            answer(&m, json{{"error", {{"code", -32601}, {"message", "Method not found"}}}});
        }
    }

    void dispatch(const Message& m) {
        if (!m.is_request() && !m.is_notification()) return;
        if (m.method() == "session/new" || m.method() == "session/load") {
            json servers = mcp_servers_of(m);
            if (!servers.is_null()) session_servers_ = std::move(servers);
        }
        auto found = blocks_.find(m.method());
        if (found == blocks_.end()) {
            if (m.is_request()) default_answer(m);
            return;
        }
        std::size_t& turn = turns_[m.method()];
        const auto& list = found->second;
        const Block& block = list[std::min(turn, list.size() - 1)];
        ++turn;
        run_block(block, &m);
    }

    std::map<std::string, std::vector<Block>> blocks_;
    std::optional<Block> start_;
    std::optional<Block> eof_block_;
    std::FILE* log_;
    std::map<std::string, std::size_t> turns_;
    std::string in_;
    bool eof_ = false;
    std::deque<Message> queue_;
    json last_result_;
    json expected_id_;
    json session_servers_;  // mcpServers of the last session/new or session/load
    std::set<std::string> outstanding_;
    long next_id_ = 100;
    std::string session_ = "sess-1";
};

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

// The wrapper's part: the child speaks for it on the same streams.
int run_launcher(int argc, char** argv) {
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::execv("/proc/self/exe", args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--launcher") return run_launcher(argc, argv);
    std::string scenario_path, log_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--scenario")
            scenario_path = argv[i + 1];
        else if (opt == "--log")
            log_path = argv[i + 1];
    }
    std::map<std::string, std::vector<Block>> blocks;
    std::optional<Block> start, eof;
    if (!scenario_path.empty()) {
        std::ifstream in(scenario_path);
        if (!in) {
            std::fprintf(stderr, "fake_agent: cannot read %s\n", scenario_path.c_str());
            return 2;
        }
        Block* current = nullptr;
        std::string line;
        while (std::getline(in, line)) {
            std::string t = trim(line);
            if (t.empty() || t[0] == '#') continue;
            if (t == "start" || t == "eof") {
                auto& block = t == "start" ? start : eof;
                block.emplace();
                current = &*block;
            } else if (t.rfind("on ", 0) == 0) {
                auto& list = blocks[trim(t.substr(3))];
                list.emplace_back();
                current = &list.back();
            } else if (current) {
                current->actions.push_back(t);
            }
        }
    }
    std::FILE* log = log_path.empty() ? nullptr : std::fopen(log_path.c_str(), "a");
    Agent agent(std::move(blocks), std::move(start), std::move(eof), log);
    return agent.run();
}
