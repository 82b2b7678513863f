#include "ipc/command_table.hpp"

#include <optional>
#include <string>

#include "commands/account_bodies.hpp"
#include "commands/agent_bodies.hpp"
#include "commands/app_control_bodies.hpp"
#include "commands/approvals.hpp"
#include "commands/archive_bodies.hpp"
#include "commands/archive_restore.hpp"
#include "commands/audit_bodies.hpp"
#include "commands/cad_bodies.hpp"
#include "commands/caps_bodies.hpp"
#include "commands/channel_bodies.hpp"
#include "commands/checkpoints.hpp"
#include "commands/discussion_bodies.hpp"
#include "commands/file_bodies.hpp"
#include "commands/git_bodies.hpp"
#include "commands/hr_desk_bodies.hpp"
#include "commands/github_bodies.hpp"
#include "commands/local_file_bodies.hpp"
#include "commands/mcp_bodies.hpp"
#include "commands/notes_bodies.hpp"
#include "commands/notice_bodies.hpp"
#include "commands/remote_bodies.hpp"
#include "commands/review_bodies.hpp"
#include "commands/roster_bodies.hpp"
#include "commands/saved_chats.hpp"
#include "commands/schedule_bodies.hpp"
#include "commands/sharing_bodies.hpp"
#include "commands/skill_bodies.hpp"
#include "commands/sql_bodies.hpp"
#include "commands/subagent_bodies.hpp"
#include "commands/sync_bodies.hpp"
#include "commands/tab_bodies.hpp"
#include "commands/turn_bodies.hpp"
#include "commands/usage_bodies.hpp"
#include "commands/workflow_bodies.hpp"
#include "platform/opened_links.hpp"
#include "platform/updater.hpp"
#include "windows/menubar_item.hpp"
#include "windows/quitting.hpp"
#include "windows/windows.hpp"

namespace trelvin::desktop {
namespace {

// The words the rows are written in.
using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;
constexpr CommandKind async = CommandKind::Async;

// The application's own IPC commands: one row each, in groups by the part of
// the application that carries them out. A row gives the name, the kind
// (sync: runs at once on the main thread; async: runs as a task), what the
// command takes besides keyed arguments (app: the application handle,
// window: the calling window, raw: the byte body and headers) and its
// argument keys in reading order. A row names its body once the body exists;
// until then it answers that it is not built, after reading any key whose
// type is already known. One file of rows per part.
constexpr StaticCommandTable kOwnCommands{std::array{
#include "commands/account.inc"
#include "commands/app_control.inc"
#include "commands/app_shell.inc"
#include "commands/approvals.inc"
#include "commands/archive.inc"
#include "commands/cad.inc"
#include "commands/channels.inc"
#include "commands/discussions.inc"
#include "commands/files.inc"
#include "commands/git.inc"
#include "commands/mcp.inc"
#include "commands/notes.inc"
#include "commands/remote.inc"
#include "commands/review.inc"
#include "commands/roster.inc"
#include "commands/schedules.inc"
#include "commands/sessions.inc"
#include "commands/sharing.inc"
#include "commands/skills.inc"
#include "commands/sql_workspace.inc"
#include "commands/sync.inc"
#include "commands/workflows.inc"
}};

}  // namespace

const CommandRow* CommandTable::find(std::string_view name) const {
    if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
    const auto first = by_length_.begin() + (*starts_)[name.size()];
    const auto last = by_length_.begin() + (*starts_)[name.size() + 1];
    const auto it = std::lower_bound(
        first, last, name, [this](std::uint16_t i, std::string_view n) { return rows_[i].name < n; });
    return it != last && rows_[*it].name == name ? &rows_[*it] : nullptr;
}

const CommandTable& command_table() {
    static constexpr CommandTable table = kOwnCommands.table();
    return table;
}

namespace detail {
// Only ever reached at compile time, where reaching it is the error.
void command_table_is_invalid(const char*) {}
}  // namespace detail

}  // namespace trelvin::desktop
