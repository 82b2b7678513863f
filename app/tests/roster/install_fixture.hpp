#pragma once
// What installs of agent adapters are tested against: a loopback npm
// registry serving packuments and tarballs packed with the machine's own
// `npm pack` from tiny packages with a `bin`, the programs npm needs linked
// onto the test's search path, and the jobs and events an install reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "calls/background_job.hpp"
#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "process/output.hpp"
#include "roster/roster_fixture.hpp"
#include "testing/http_server.hpp"
#include "testing/slurp.hpp"

namespace trelvin::testing {

// Every "background" job and every event, in order.
class InstallReports final : public app::events::EventSink {
public:
    void emit(const std::string& event, const json::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, payload);
    }
    calls::BackgroundReporter reporter() {
        return [this](const calls::BackgroundJob& job) {
            std::lock_guard lock(mutex_);
            jobs_.push_back(job);
        };
    }
    std::vector<calls::BackgroundJob> jobs() const {
        std::lock_guard lock(mutex_);
        return jobs_;
    }
    // The payloads of one event.
    std::vector<json::ordered_json> events(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<json::ordered_json> out;
        for (const auto& [event, payload] : events_)
            if (event == name) out.push_back(payload);
        return out;
    }
    // Every event, in the order they came.
    std::vector<std::pair<std::string, json::ordered_json>> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        jobs_.clear();
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<calls::BackgroundJob> jobs_;
    std::vector<std::pair<std::string, json::ordered_json>> events_;
};

// An npm registry on 127.0.0.1 for packages packed at test time; "latest"
// is the highest version text published.
class NpmPackages {
public:
    explicit NpmPackages(std::filesystem::path work) : work_(std::move(work)) {
        std::filesystem::create_directories(work_);
        server_.set_handler([this](const RecordedRequest& r) { return answer(r); });
    }

    // Base address with its final slash, as npm_install_args takes it.
    std::string base() const { return server_.base_url() + "/"; }
    std::size_t requests() const { return server_.requests().size(); }

    // Packs `package`@`version` whose `bin` names one script, and serves it.
    void publish(const std::string& package, const std::string& version, const std::string& bin) {
        const std::filesystem::path source = work_ / ("src-" + std::to_string(++packed_));
        std::filesystem::create_directories(source);
        const json::ordered_json manifest{
            {"name", package}, {"version", version}, {"bin", {{bin, "cli.js"}}}, {"license", "MIT"}};
        std::ofstream(source / "package.json") << manifest.dump();
        std::ofstream(source / "cli.js") << "#!/usr/bin/env node\nconsole.log('" << version << "');\n";
        process::Command pack{.program = "npm",
                              .args = {"pack", "--json", "--pack-destination", source.string()},
                              .env = process::Environment::current(),
                              .cwd = source};
        auto packed = process::output(std::move(pack), {.timeout = std::chrono::seconds(120)});
        ASSERT_TRUE(packed && packed->status.success())
            << (packed ? packed->err.text() : packed.error().message());
        const auto report = json::ordered_json::parse(packed->out.text())[0];
        const std::string file = report["filename"].get<std::string>();
        std::lock_guard lock(mutex_);
        tarballs_["/-/" + file] = slurp(source / file);
        json::ordered_json entry = manifest;
        entry["dist"] = {{"tarball", server_.base_url() + "/-/" + file},
                         {"shasum", report["shasum"]},
                         {"integrity", report["integrity"]}};
        versions_[package][version] = std::move(entry);
    }

private:
    ScriptedResponse answer(const RecordedRequest& r) {
        std::lock_guard lock(mutex_);
        if (auto it = tarballs_.find(r.target); it != tarballs_.end())
            return ScriptedResponse::text(200, it->second, "application/octet-stream");
        for (const auto& [package, versions] : versions_) {
            std::string escaped = package;
            if (auto slash = escaped.find('/'); slash != std::string::npos) escaped.replace(slash, 1, "%2f");
            // The update check's question: the newest version's manifest.
            if (r.target == "/" + package + "/latest")
                return ScriptedResponse::json(200, versions.rbegin()->second.dump());
            if (r.target != "/" + package && r.target != "/" + escaped) continue;
            json::ordered_json doc{{"name", package}, {"dist-tags", {{"latest", versions.rbegin()->first}}}};
            doc["versions"] = json::ordered_json::object();
            for (const auto& [version, entry] : versions) doc["versions"][version] = entry;
            return ScriptedResponse::json(200, doc.dump());
        }
        return ScriptedResponse::json(404, R"({"error":"Not found"})");
    }

    std::filesystem::path work_;
    int packed_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> tarballs_;
    std::map<std::string, std::map<std::string, json::ordered_json>> versions_;
    HttpServer server_;
};

// `name` on the search path as a link to the machine's program.
inline void link_program(const std::filesystem::path& bin, const std::string& name,
                         const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, bin / name);
}

// `name` on the search path as a shell script with this body.
inline void put_script(const std::filesystem::path& bin, const std::string& name, const std::string& body) {
    std::ofstream(bin / name, std::ios::trunc) << "#!/bin/sh\n" << body;
    ::chmod((bin / name).c_str(), 0755);
}

// The home's roster services as the application wires them for installs,
// on the loopback registries, reporting to `reports`.
inline void wire_installs(RosterHome& home, const RosterRegistries& registries, const NpmPackages& npm,
                          async::Runtime& runtime, const std::shared_ptr<InstallReports>& reports) {
    home.point_at(registries);
    home.services->npm_base = npm.base();
    home.services->runtime = &runtime;
    home.services->events = reports;
    home.services->background = reports->reporter();
}

}  // namespace trelvin::testing
