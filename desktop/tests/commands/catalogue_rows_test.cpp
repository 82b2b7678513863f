// Every command an agent may call names a row of the command table, and its
// arguments are that row's keys; only the window's own open_file_beside has
// no row.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app_control/catalogue.hpp"
#include "ipc/command_table.hpp"

namespace trelvin::desktop {
namespace {

TEST(CatalogueRows, EachEntryIsARowWithThoseKeys) {
    for (const auto& entry : app::app_control::app_command_catalogue()) {
        const CommandRow* row = command_table().find(entry.name);
        if (entry.name == "open_file_beside") {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr) << entry.name;
        std::string_view rest = entry.args;
        while (!rest.empty()) {
            const auto comma = rest.find(", ");
            const std::string_view key = rest.substr(0, comma);
            const auto keys = row->keys();
            EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end())
                << entry.name << " has no key " << key;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 2);
        }
    }
}

}  // namespace
}  // namespace trelvin::desktop
