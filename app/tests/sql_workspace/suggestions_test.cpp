// The name a suggestion is saved under.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sql_workspace/suggestions.hpp"

namespace trelvin::app::sql_workspace {
namespace {

TEST(FreeConnectionName, CountsUpPastTakenNamesAndTheSecretStoresOwn) {
    struct Case {
        std::string name;
        std::set<std::string> taken;
        std::string want;
    };
    // Counting starts at _2 and takes the first gap: with pg and pg_3 taken the answer is pg_2.
    // api_key and credential are passed over without being in `taken`; credential_2 is taken as
    // well, so that case ends at credential_3.
    for (const auto& c : std::vector<Case>{
             {"pg", {}, "pg"},
             {"pg", {"pg"}, "pg_2"},
             {"pg", {"pg", "pg_2"}, "pg_3"},
             {"pg", {"pg", "pg_3"}, "pg_2"},
             {"api_key", {}, "api_key_2"},
             {"credential", {"credential_2"}, "credential_3"},
         })
        EXPECT_EQ(free_connection_name(c.name, [&](const std::string& n) { return c.taken.contains(n); }),
                  c.want)
            << c.name;
}

}  // namespace
}  // namespace trelvin::app::sql_workspace
