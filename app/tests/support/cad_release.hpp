#pragma once
// The CAD add-on's four release files, which scripts/setup fetches from the
// npm registry (occt-import-js and web-ifc at pinned versions) into
// .deps/cad-addon-1, or into the folder TRELVIN_CAD_ADDON_FIXTURE names; and
// a loopback HTTPS release server that serves them under the add-on's path.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cad/addon.hpp"
#include "http/client.hpp"
#include "testing/http_server.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"

namespace trelvin::testing {

inline std::filesystem::path cad_release_folder() {
    if (const char* set = std::getenv("TRELVIN_CAD_ADDON_FIXTURE"); set != nullptr && *set != '\0')
        return set;
    return source_path(".deps/cad-addon-1");
}

// By manifest name; none when a file is missing.
inline std::optional<std::map<std::string, std::string>> cad_release_files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : app::cad::CAD_ADDON_FILES) {
        const auto path = cad_release_folder() / std::string(entry.name);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
        files[std::string(entry.name)] = slurp(path);
    }
    return files;
}

// Serves /addons/cad/1/<name>; a test replaces the answer for a name.
class CadReleaseServer {
public:
    explicit CadReleaseServer(std::map<std::string, std::string> files)
        : server_(HttpServer::Scheme::Https), files_(std::move(files)) {
        (void)http::set_extra_ca_file(server_.ca_file());
        server_.set_handler([this](const RecordedRequest& request) { return answer(request.target); });
    }
    ~CadReleaseServer() { (void)http::set_extra_ca_file(std::nullopt); }

    std::string address() const { return server_.base_url(); }
    std::string ca_file_path() const { return server_.ca_file().string(); }
    void answer_with(const std::string& name, ScriptedResponse response) {
        std::lock_guard lock(mutex_);
        special_[name] = std::move(response);
    }
    // Each file's body goes in this many pieces, each flushed on its own.
    void pieces(std::size_t count) {
        std::lock_guard lock(mutex_);
        pieces_ = count;
    }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }

private:
    ScriptedResponse answer(const std::string& target) {
        std::lock_guard lock(mutex_);
        const std::string prefix = "/addons/cad/1/";
        if (!target.starts_with(prefix)) return ScriptedResponse::text(404, "no such path");
        const std::string name = target.substr(prefix.size());
        if (auto it = special_.find(name); it != special_.end()) return it->second;
        auto file = files_.find(name);
        if (file == files_.end()) return ScriptedResponse::text(404, "no such file");
        ScriptedResponse response;
        response.headers = {{"Content-Type", "application/octet-stream"}};
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < pieces_; ++i) cuts.push_back(file->second.size() * i / pieces_);
        response.parts = split_at(file->second, cuts);
        response.gap = std::chrono::microseconds(pieces_ > 1 ? 2000 : 0);
        return response;
    }

    HttpServer server_;
    std::map<std::string, std::string> files_;
    mutable std::mutex mutex_;
    std::map<std::string, ScriptedResponse> special_;
    std::size_t pieces_ = 1;
};

}  // namespace trelvin::testing
