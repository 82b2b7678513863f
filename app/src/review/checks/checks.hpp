#pragma once
// The per-tab check table: at most one current check per tab, the change set
// it began on (so the same one is not checked twice on its own), the view the
// front-end is shown, and the counters that let only the latest turn start a
// check and only the newest check store views. In memory only.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cancel/cancel.hpp"
#include "review/checks/results.hpp"

namespace trelvin::app::review {

// Files by name, each with the digest of its content.
using ConfigMarks = std::vector<std::pair<std::string, std::string>>;

struct TabCheck {
    std::optional<std::uint64_t> fingerprint{};
    // The stop signal of the tab's current check, fired when a newer check
    // begins, when a final view is stored, or when the entry is dropped.
    std::shared_ptr<CancelToken> stop{};
    std::optional<CheckView> view{};
    std::uint64_t turn_ticket = 0;
    std::uint64_t generation = 0;
    // The git-ignored configuration files of the tool, each with its digest,
    // as they stood when a check last ran.
    std::optional<ConfigMarks> config_marks{};
};

struct BegunCheck {
    std::uint64_t generation = 0;
    std::shared_ptr<CancelToken> stop;
};

// Each operation holds the one mutex for itself only and waits on nothing.
class Checks {
public:
    // How long after a turn its check looks again, and how long a check
    // command may run.
    std::chrono::steady_clock::duration after_turn_wait = std::chrono::seconds(10);
    std::chrono::milliseconds command_limit = std::chrono::seconds(600);

    std::uint64_t note_turn_end(std::string_view tab);
    bool turn_end_is_latest(std::string_view tab, std::uint64_t ticket) const;
    // None when the change set is the one last begun and the check is not
    // forced; otherwise the older check's stop signal has been fired.
    std::optional<BegunCheck> begin_check(std::string_view tab, std::uint64_t fingerprint, bool forced);
    // Only the check of the entry's current generation stores; a view other
    // than "checking" ends that check's stop signal.
    bool store_check_view(std::uint64_t generation, CheckView view);
    std::optional<CheckView> check_view_of_tab(std::string_view tab) const;
    // In no defined order.
    std::vector<CheckView> list_check_views() const;
    // Leaves the stop signal, the fingerprint and the counters; makes no entry.
    void replace_check_view(CheckView view);
    // The marks recorded when the tab's check last ran; none before.
    std::optional<ConfigMarks> recorded_config_marks(std::string_view tab) const;
    void record_config_marks(std::string_view tab, ConfigMarks marks);
    // Drops the entries of closed tabs, stopping their checks.
    void retain_checks_for_tabs(std::span<const std::string> open_ids);

private:
    TabCheck& entry(std::string_view tab);  // under mutex_

    mutable std::mutex mutex_;  // "checks"; taken alone, never across a wait
    std::unordered_map<std::string, TabCheck> tabs_;
};

}  // namespace trelvin::app::review
