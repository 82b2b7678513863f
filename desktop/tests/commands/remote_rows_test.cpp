// The commands a remote browser may run are the window's own commands: each
// has a row of the command table, but for chat_image, which the backend
// answers itself.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "ipc/command_table.hpp"
#include "remote/remote_guard.hpp"

namespace trelvin::desktop {
namespace {

TEST(RemoteRows, EveryRemoteCommandButChatImageIsARow) {
    std::vector<std::string_view> without_row;
    for (std::string_view name : app::remote::remote_commands())
        if (!command_table().find(name)) without_row.push_back(name);
    EXPECT_EQ(without_row, std::vector<std::string_view>{"chat_image"});
}

}  // namespace
}  // namespace trelvin::desktop
