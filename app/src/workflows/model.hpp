#pragma once
// A workflow definition and its steps, as listed, run and stored, with the
// limits a checked definition keeps and the defaults of absent fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflows/words.hpp"

namespace trelvin::app::workflows {

struct Step {
    std::string id;
    StepKind kind = StepKind::Agent;
    std::string title;
    std::string icon;
    std::string instructions;
    std::optional<std::string> check;
    std::string message;
    OnFail on_fail = OnFail::Ask;
    std::uint8_t retries = 2;
    std::uint64_t timeout_secs = 600;
    std::uint8_t loops = 1;
    Approver approver = Approver::Auto;
    bool operator==(const Step&) const = default;
};

struct Workflow {
    std::string id;
    std::string name;
    std::string description;
    std::string icon;
    std::vector<Step> steps;
    WorkflowScope scope = WorkflowScope::Personal;
    std::filesystem::path path;
    std::optional<std::string> issue;
    bool trusted = false;
    bool first_run = false;
    std::optional<std::string> raw;
    bool operator==(const Workflow&) const = default;
};

// The only icon names, exactly as written.
inline constexpr std::array<std::string_view, 16> kIconNames = {
    "db",   "box",   "doc",   "eye",   "bug",    "pkg",    "flow",   "hand",
    "term", "flask", "pulse", "globe", "branch", "rocket", "wrench", "shield"};

bool is_icon_name(std::string_view text);
// The icon of a step whose own icon is absent or no icon name.
std::string_view default_icon(StepKind kind);
inline constexpr std::string_view kWorkflowIcon = "flow";

// Sizes and counts in characters after trimming, except the ids (ASCII).
inline constexpr std::size_t kMaxDefinitionBytes = 65536;
inline constexpr std::size_t kMaxWorkflowIdBytes = 64;
inline constexpr std::size_t kMaxNameChars = 80;
inline constexpr std::size_t kMaxDescriptionChars = 200;
inline constexpr std::size_t kMaxSteps = 30;
inline constexpr std::size_t kMaxStepIdBytes = 32;
inline constexpr std::size_t kMaxTitleChars = 80;
inline constexpr std::size_t kMaxInstructionsChars = 4000;
inline constexpr std::size_t kMaxMessageChars = 400;
inline constexpr std::int64_t kMinRetries = 1;
inline constexpr std::int64_t kMaxRetries = 5;
inline constexpr std::int64_t kMinLoops = 1;
inline constexpr std::int64_t kMaxLoops = 5;
inline constexpr std::uint64_t kMinTimeoutSecs = 10;
inline constexpr std::uint64_t kMaxTimeoutSecs = 1800;

// a-z, 0-9 and "-", between 1 and `max` bytes.
bool is_id_text(std::string_view id, std::size_t max);

}  // namespace trelvin::app::workflows
