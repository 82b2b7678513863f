#pragma once
// A private home folder for one test: HOME, the XDG folders and TMPDIR point
// into a fresh temporary folder while the object lives; afterwards the
// previous values come back and the folder is removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trelvin::testing {

class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // The temporary folder holding everything below.
    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& home() const { return home_; }        // HOME
    const std::filesystem::path& config() const { return config_; }    // XDG_CONFIG_HOME
    const std::filesystem::path& data() const { return data_; }        // XDG_DATA_HOME
    const std::filesystem::path& cache() const { return cache_; }      // XDG_CACHE_HOME
    const std::filesystem::path& state() const { return state_; }      // XDG_STATE_HOME
    const std::filesystem::path& runtime() const { return runtime_; }  // XDG_RUNTIME_DIR, 0700
    const std::filesystem::path& tmp() const { return tmp_; }          // TMPDIR

private:
    void set_var(const char* name, const std::filesystem::path& value);

    std::filesystem::path root_, home_, config_, data_, cache_, state_, runtime_, tmp_;
    // Previous values, restored in reverse order.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Fixture base for tests that each want their own home.
class HomeTest : public ::testing::Test {
protected:
    TestHome home_;
};

}  // namespace trelvin::testing
