// The local names a share hides, from the environment, the host name and
// the configured connections.
#include "sharing/identifiers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace sharing = trelvin::app::sharing;
using sharing::LocalIdentifier;

// Each test gets a home folder from HomeTest, and the configuration is written below it.
class LocalIdentifiers : public trelvin::testing::HomeTest {
protected:
    // The stream is a temporary, so the file is flushed and closed when the statement ends and is
    // complete before the next call reads it.
    void write_config(const std::string& text) {
        const fs::path dir = home_.home() / ".config" / "trelvin";
        fs::create_directories(dir);
        std::ofstream(dir / "config.toml") << text;
    }
    // Without the machine name, which the test cannot choose.
    static std::vector<LocalIdentifier> without_machine(std::vector<LocalIdentifier> list) {
        std::erase_if(list, [](const LocalIdentifier& id) { return id.kind == "machine name"; });
        return list;
    }
};

TEST_F(LocalIdentifiers, ConnectionsLongestFirstInCollectionOrder) {
    // zeta is written first, yet alpha comes first in the result, so the order in the file does
    // not decide.
    write_config(
        "[connections.zeta]\ndriver = \"sqlite\"\ndatabase = \"z.db\"\n"
        "[connections.alpha]\ndriver = \"postgres\"\nhost = \"db.example.io\"\nuser = \"appuser\"\n"
        "database = \"orders\"\n[connections.alpha.ssh]\nhost = \"jump.example\"\nuser = \"al\"\n");
    trelvin::testing::ScopedEnv user("USER", "twelve_bytes");
    const auto list = sharing::local_identifiers();
    // Sorted by length, so alpha comes well before al, which it contains. Equal lengths keep the
    // order of collection: twelve_bytes and jump.example both have 12 bytes and the user name
    // leads, and zeta stands before its database z.db.
    EXPECT_EQ(without_machine(list), (std::vector<LocalIdentifier>{{"db.example.io", "database host"},
                                                                   {"twelve_bytes", "user name"},
                                                                   {"jump.example", "database host"},
                                                                   {"appuser", "database user"},
                                                                   {"orders", "database"},
                                                                   {"alpha", "connection"},
                                                                   {"zeta", "connection"},
                                                                   {"z.db", "database"},
                                                                   {"al", "database user"}}));
    // The nine above and the machine name that was filtered out.
    EXPECT_EQ(list.size(), 10u);
}

TEST_F(LocalIdentifiers, UserNameOnlyWhenSetAndText) {
    // A null pointer stands for an unset variable, and the other value is not valid UTF-8. The
    // cast gives both elements one type, which the braced list needs.
    for (const char* value : {static_cast<const char*>(nullptr), "\xFF\xFEname"}) {
        trelvin::testing::ScopedEnv user("USER", value);
        for (const auto& id : sharing::local_identifiers()) EXPECT_NE(id.kind, "user name");
    }
}

TEST_F(LocalIdentifiers, AConfigurationThatCannotBeReadAddsNoConnection) {
    trelvin::testing::ScopedEnv user("USER", "someone");
    EXPECT_EQ(without_machine(sharing::local_identifiers()),
              (std::vector<LocalIdentifier>{{"someone", "user name"}}));
    // A table header that is never closed. Like the missing file above, it costs the connections
    // but not the user name.
    write_config("[connections.a\n");
    EXPECT_EQ(without_machine(sharing::local_identifiers()),
              (std::vector<LocalIdentifier>{{"someone", "user name"}}));
}

TEST(MachineName, LocalEndingsGo) {
    // The ending goes as often as it occurs, even if nothing remains, but .localx is not that
    // ending. A byte that is not UTF-8 becomes the replacement character.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"box.local.local", "box"},         {".local", ""}, {"box.localx", "box.localx"}, {"box", "box"},
        {"b\xFFx.local", "b\xEF\xBF\xBDx"},
    };
    for (const auto& [node, name] : cases) EXPECT_EQ(sharing::machine_name(node), name) << node;
}

TEST(HomeText, SetAndTextOnly) {
    {
        trelvin::testing::ScopedEnv home("HOME", "/home/al");
        EXPECT_EQ(sharing::home_text(), "/home/al");
    }
    {
        trelvin::testing::ScopedEnv home("HOME", "/home/\xFF");
        // A home that is not valid text gives the same empty result as an unset one, so callers
        // need to handle just one case.
        EXPECT_EQ(sharing::home_text(), "");
    }
    trelvin::testing::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(sharing::home_text(), "");
}

}  // namespace
