// Each state file the app reads at every use, damaged each way a disk or a
// hand can damage it, started once in the assembled app with the start's
// own repairs: the window is told once what was set aside or skipped, and
// the records that still read stay in force.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "schedules/jobs.hpp"
#include "schedules/store.hpp"
#include "state/services.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "util/notices.hpp"
#include "workflows/runs.hpp"
#include "workflows/trust.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

class DamagedStateFiles : public trelvin::testing::AppCommandsTest {
public:
    using AppCommandsTest::run;
};

enum class Damage { NotJson, WrongType, OneBadRecord, Fifo, Unreadable, Folder };

const char* damage_name(Damage d) {
    switch (d) {
        case Damage::NotJson: return "not_json";
        case Damage::WrongType: return "wrong_type";
        case Damage::OneBadRecord: return "one_bad_record";
        case Damage::Fifo: return "fifo";
        case Damage::Unreadable: return "unreadable";
        case Damage::Folder: return "folder";
    }
    return "";
}

std::string job_text() {
    app::schedules::Job job;
    job.id = "j1";
    job.name = "kept";
    job.folder = "/w";
    job.prompt = "p";
    auto text = app::schedules::write_jobs_json({job});
    return text ? *text : std::string();
}

std::string run_text() {
    app::workflows::Run run;
    run.id = "wr_kept";
    run.workflow.id = "w";
    run.workflow.name = "W";
    run.tab = "agent-1";
    run.space = "/s";
    run.branch = "main";
    run.status = app::workflows::RunStatus::Done;
    run.ended = 5;
    run.steps.emplace_back();
    const std::vector<app::workflows::Run> runs{run};
    auto text = app::workflows::write_workflow_runs_json(runs);
    return text ? *text : std::string();
}

// `[good]` with a second record that does not read inside the array.
std::string with_bad_record(const std::string& list) {
    const auto end = list.rfind(']');
    return list.substr(0, end) + ",{\"id\":5}" + list.substr(end);
}

struct File {
    std::string name;
    // The text for NotJson, WrongType and OneBadRecord; empty: no such row.
    std::string not_json, wrong_type, one_bad;
    // After a OneBadRecord start: the good records are in force.
    std::function<void(DamagedStateFiles&)> kept;
};

std::vector<File> files() {
    using T = DamagedStateFiles;
    return {
        {"jobs.json", "[{\"id\":", R"({"jobs":[]})", with_bad_record(job_text()),
         [](T& t) {
             const auto listed = t.run("schedules", ordered_json::object());
             ASSERT_TRUE(listed) << listed.error();
             ASSERT_EQ(listed->size(), 1u) << listed->dump();
             EXPECT_EQ((*listed)[0]["name"], "kept");
             EXPECT_EQ(app::schedules::load_jobs().size(), 1u);
         }},
        {"workflow-runs.json", "[{\"id\":", "{}", with_bad_record(run_text()),
         [](T&) {
             const auto runs = app::workflows::load_workflow_runs();
             ASSERT_EQ(runs.size(), 1u);
             EXPECT_EQ(runs[0].id, "wr_kept");
         }},
        {"workflow-trust.json", "{\"/w.toml\":", "[]", "", {}},
        {"keybindings.json", "{\"ctrl+k\":", "[]", R"({"ctrl+k":"palette","ctrl+j":5})",
         [](T& t) {
             const auto bindings = t.run("keybindings", ordered_json::object());
             ASSERT_TRUE(bindings) << bindings.error();
             EXPECT_EQ(*bindings, (ordered_json{{"ctrl+k", "palette"}}));
         }},
        // Sealed files: no JSON to be of the wrong type or hold records.
        {"secrets.enc", std::string("\x07sealed by nobody", 17), "", "", {}},
        {"connections.enc", std::string("\x07sealed by nobody", 17), "", "", {}},
    };
}

struct Row {
    std::size_t file;
    Damage damage;
};

std::vector<Row> rows() {
    std::vector<Row> out;
    const auto all = files();
    for (std::size_t f = 0; f < all.size(); ++f)
        for (Damage d : {Damage::NotJson, Damage::WrongType, Damage::OneBadRecord, Damage::Fifo,
                         Damage::Unreadable, Damage::Folder}) {
            if (d == Damage::WrongType && all[f].wrong_type.empty()) continue;
            if (d == Damage::OneBadRecord && all[f].one_bad.empty()) continue;
            out.push_back({f, d});
        }
    return out;
}

void plant(const fs::path& path, const File& file, Damage damage) {
    auto write = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
    switch (damage) {
        case Damage::NotJson: write(file.not_json); break;
        case Damage::WrongType: write(file.wrong_type); break;
        case Damage::OneBadRecord: write(file.one_bad); break;
        case Damage::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        // The tests run as root, past any mode: a link to itself never reads.
        case Damage::Unreadable: fs::create_symlink(path.filename(), path); break;
        case Damage::Folder:
            fs::create_directory(path);
            std::ofstream(path / "inside") << "x";
            break;
    }
}

// What the app reads each file for, as the window or a workflow would.
void use(DamagedStateFiles& t, const std::string& name) {
    if (name == "keybindings.json") (void)t.run("keybindings", ordered_json::object());
    if (name == "workflow-trust.json") (void)app::workflows::read_trust_file(app::workflows::trust_file());
}

class DamagedStateFileRow : public DamagedStateFiles, public ::testing::WithParamInterface<Row> {};

TEST_P(DamagedStateFileRow, IsSaidOnceInTheWindowAndTheGoodRecordsStay) {
    const Row row = GetParam();
    const File file = files()[row.file];
    util::clear_person_notices();
    const fs::path dir = paths::config_dir();
    fs::create_directories(dir);
    const fs::path path = dir / file.name;
    ASSERT_NO_FATAL_FAILURE(plant(path, file, row.damage));
    ::testing::internal::CaptureStderr();
    put_state();
    if (state_) {
        // What the desktop start runs on the blocking pool before the
        // scheduler and any workflow.
        state_->services->schedules->repair_leftover_runs();
        state_->services->workflow_runs->mark_interrupted_runs();
        use(*this, file.name);
        // Twice: a second use says nothing more.
        use(*this, file.name);
        if (row.damage == Damage::OneBadRecord && file.kept) file.kept(*this);
    }
    auto told = [&] {
        const auto notices = util::person_notices();
        return std::count_if(notices.begin(), notices.end(),
                             [&](const util::Notice& n) { return n.path == path.string(); });
    };
    // The sealed files are read by the start's keyring task, off this thread.
    trelvin::testing::eventually([&] { return told() > 0; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state_) << file.name << ": " << err;
    EXPECT_EQ(told(), 1) << err;
    // The notice names the file, and so does its "warning: " line.
    for (const util::Notice& n : util::person_notices())
        if (n.path == path.string()) EXPECT_NE(n.text.find(file.name), std::string::npos) << n.text;
    EXPECT_NE(err.find("warning: "), std::string::npos) << err;
    if (row.damage == Damage::OneBadRecord && (file.name == "jobs.json" || file.name == "workflow-runs.json")) {
        // The file as it was is kept beside it.
        bool copy = false;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with(file.name + ".unreadable-")) {
                std::ifstream in(entry.path(), std::ios::binary);
                copy = std::string(std::istreambuf_iterator<char>(in), {}) == file.one_bad;
            }
        EXPECT_TRUE(copy);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFileAndDamage, DamagedStateFileRow, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = files()[info.param.file].name + "_" +
                                                damage_name(info.param.damage);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace trelvin::desktop
