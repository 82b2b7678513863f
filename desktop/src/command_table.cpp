#include "command_table.hpp"

#include <optional>
#include <string>

#include "menubar_item.hpp"
#include "opened_links.hpp"
#include "quitting.hpp"
#include "windows.hpp"

namespace trelvin::desktop {
namespace {

// The words the rows are written in.
using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;
constexpr CommandKind async = CommandKind::Async;

constexpr StaticCommandTable own_commands{std::array{
#include "command_table.inc"
}};

}  // namespace

const CommandRow* CommandTable::find(std::string_view name) const {
    if (name.size() < min_command_name || name.size() > max_command_name) return nullptr;
    const auto first = by_length_.begin() + (*starts_)[name.size()];
    const auto last = by_length_.begin() + (*starts_)[name.size() + 1];
    const auto it = std::lower_bound(
        first, last, name, [this](std::uint16_t i, std::string_view n) { return rows_[i].name < n; });
    return it != last && rows_[*it].name == name ? &rows_[*it] : nullptr;
}

const CommandTable& command_table() {
    static constexpr CommandTable table = own_commands.table();
    return table;
}

namespace detail {
// Only ever reached at compile time, where reaching it is the error.
void command_table_is_invalid(const char*) {}
}  // namespace detail

}  // namespace trelvin::desktop
