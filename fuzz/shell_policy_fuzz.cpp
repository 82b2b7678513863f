// Arbitrary command lines through the shell policy. Beyond not faulting: a
// line that a deny pattern matches is refused, never run, whatever the
// allow patterns; and with no allow patterns nothing runs that the fixed
// classification holds or refuses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/sections.hpp"
#include "tools/shell/policy.hpp"
#include "util/text.hpp"

namespace {

namespace tools = trelvin::tools;

[[noreturn]] void fail(const char* what, std::string_view line) {
    fprintf(stderr, "fuzz invariant broken: %s\n%.*s\n", what, static_cast<int>(line.size()), line.data());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    trelvin::config::ShellConfig deny_only;
    deny_only.deny = {"rm *", "git push*", "npm publish*"};
    trelvin::config::ShellConfig broad = deny_only;
    broad.allow = {"git *", "npm *", "*"};
    trelvin::config::ShellConfig read_only = deny_only;
    read_only.read_only = true;

    const bool denied = tools::denied_by(deny_only.deny, line);
    for (const auto* settings : {&deny_only, &broad, &read_only}) {
        auto judged = tools::judge_command(line, *settings);
        if (denied && judged.kind != tools::ShellJudgement::Kind::Refused)
            fail("a denied line was not refused", line);
    }
    // judge_command trims the line before it classifies it.
    auto fixed = tools::classify_command(trelvin::util::trim(line));
    auto judged = tools::judge_command(line, deny_only);
    if (fixed.kind != tools::ShellVerdict::Kind::RunNow && judged.kind == tools::ShellJudgement::Kind::Run)
        fail("a held line ran without an allow pattern", line);
    (void)tools::runs_git(line);
    (void)tools::with_hardened_git(line);
    (void)tools::git_config_starts_programs(line);
    return 0;
}
