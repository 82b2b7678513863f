#pragma once
// A fixed table of commands, made at compile time. Lookup allocates nothing:
// names are grouped by length and compared whole within their group, so a
// name of a length no command has is unknown at once.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ipc/command_binding.hpp"

namespace trelvin::desktop {

inline constexpr std::size_t kMinCommandName = 3;
// The longest is a menu plugin's: set_as_windows_menu_for_nsapp.
inline constexpr std::size_t kMaxCommandName = 29;

class CommandTable {
public:
    using Starts = std::array<std::uint16_t, kMaxCommandName + 2>;

    constexpr CommandTable(std::span<const CommandRow> rows, std::span<const std::uint16_t> by_length,
                           const Starts& starts)
        : rows_(rows), by_length_(by_length), starts_(&starts) {}

    // The row named exactly `name` (bytes, case and blanks count), or null.
    const CommandRow* find(std::string_view name) const;
    std::span<const CommandRow> rows() const { return rows_; }

private:
    std::span<const CommandRow> rows_;
    std::span<const std::uint16_t> by_length_;  // row indices by name length, then name
    const Starts* starts_;                      // by_length_ range of each length
};

namespace detail {
// Not constexpr: reaching it while a table is made stops the build.
void command_table_is_invalid(const char* what);
}  // namespace detail

// Holds rows and their index; must be a static object, since the tables it
// hands out point into it.
template <std::size_t N>
class StaticCommandTable {
public:
    consteval explicit StaticCommandTable(const std::array<CommandRow, N>& rows) : rows_(rows) {
        static_assert(N < 65536);
        for (std::size_t i = 0; i < N; ++i) by_length_[i] = static_cast<std::uint16_t>(i);
        auto before = [this](std::uint16_t a, std::uint16_t b) {
            const auto x = rows_[a].name, y = rows_[b].name;
            return x.size() != y.size() ? x.size() < y.size() : x < y;
        };
        std::sort(by_length_.begin(), by_length_.end(), before);
        for (std::size_t i = 0; i < N; ++i) {
            const auto name = rows_[by_length_[i]].name;
            if (name.size() < kMinCommandName || name.size() > kMaxCommandName)
                detail::command_table_is_invalid("a name is too short or too long");
            if (name.starts_with("plugin:")) detail::command_table_is_invalid("a name begins with plugin:");
            if (i > 0 && name == rows_[by_length_[i - 1]].name)
                detail::command_table_is_invalid("a name repeats");
        }
        std::size_t at = 0;
        for (std::size_t length = 0; length < starts_.size(); ++length) {
            while (at < N && rows_[by_length_[at]].name.size() < length) ++at;
            starts_[length] = static_cast<std::uint16_t>(at);
        }
    }

    constexpr CommandTable table() const { return CommandTable(rows_, by_length_, starts_); }

private:
    std::array<CommandRow, N> rows_;
    std::array<std::uint16_t, N> by_length_{};
    CommandTable::Starts starts_{};
};

// The application's own commands.
const CommandTable& command_table();

}  // namespace trelvin::desktop
