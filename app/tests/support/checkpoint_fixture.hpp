/*
 * Runs the checkpoint coroutines to their end on the session fixture's runtime, so that a test can
 * make and list checkpoints with plain calls. The store reports to the recorder events_, which is
 * where events are counted, while refs are looked up with git itself and so do not depend on the
 * store's own account.
 */
#pragma once
// What the checkpoint tests share: the session fixture, a git sandbox and a
// checkpoint store whose events are recorded.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/checkpoints.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::testing {

class CheckpointTest : public SessionsTest {
protected:
    std::optional<std::string> checkpoint(const std::filesystem::path& folder, const std::string& text,
                                          const std::string& session = "s1") {
        return run(app::archive::create_checkpoint(store_, folder, session, text, false));
    }
    void count_changes(const std::string& id) { run(app::archive::checkpoint_changed_files(store_, id)); }
    std::vector<app::archive::Checkpoint> listed() { return run(app::archive::list_checkpoints(store_)); }
    std::size_t checkpoint_events() const {
        std::size_t n = 0;
        for (const auto& sent : events_->sent()) n += sent.event == "checkpoint-event" ? 1 : 0;
        return n;
    }
    bool ref_exists(const std::filesystem::path& repo, const std::string& id) {
        // With --verify --quiet a missing ref gives only a non-zero exit code, so the code is the
        // whole answer.
        return git_.git_result(repo, {"rev-parse", "--verify", "--quiet", "refs/trelvin/checkpoints/" + id})
                   .exit_code == 0;
    }
    // Private index files left in the temporary folder.
    static std::size_t stray_indexes() {
        std::size_t n = 0;
        const char* tmp = std::getenv("TMPDIR");
        for (const auto& e : std::filesystem::directory_iterator(tmp ? tmp : "/tmp"))
            n += e.path().filename().string().starts_with("trelvin-index-") ? 1 : 0;
        return n;
    }

    GitSandbox git_;
    // Built from events_ and runtime_ of the base class, which exist before this member and
    // outlive it.
    app::archive::CheckpointStore store_{events_, runtime_};
};

}  // namespace trelvin::testing
