#pragma once
// The GitHub operations against the loopback fake GitHub, a secret holder
// in memory, a `gh` program of the test's own and a clock moved by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "github/credentials.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_github.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"
#include "util/clock.hpp"

namespace trelvin::github {

class GithubTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kNow = 1'700'000'000;

    GithubTest() {
        access_.runtime = &rt_;
        access_.store = store_;
        access_.site = {fake_.base_url(), fake_.base_url()};
        access_.gh_program = (dir_.path() / "gh").string();
        access_.gh_login = std::make_shared<GhLoginCache>();
    }

    // A `gh` that prints `token` for "auth token"; without one it exits 1.
    void gh_signed_in(const std::optional<std::string>& token) {
        const auto path = dir_.path() / "gh";
        std::ofstream(path) << "#!/bin/sh\n"
                            << "[ \"$1 $2\" = \"auth token\" ] || exit 2\n"
                            << (token ? "printf '%s\\n' '" + *token + "'\n" : "exit 1\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    void put(const std::string& text) { ASSERT_TRUE(store_->set(kTokenEntry, text)); }
    std::optional<std::string> entry() { return store_->get(kTokenEntry).value(); }

    template <typename T>
    T run(boost::asio::awaitable<T> task) {
        return testing::finish(rt_, std::move(task));
    }

    async::Runtime rt_;
    testing::FakeGithub fake_;
    std::shared_ptr<secrets::MemoryBackend> store_ = std::make_shared<secrets::MemoryBackend>();
    testing::TempDir dir_;
    util::TestClock clock_{kNow * 1000};
    util::ScopedClockOverride clock_override_{clock_};
    GithubAccess access_;
};

}  // namespace trelvin::github
