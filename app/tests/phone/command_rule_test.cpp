// Which commands a phone may approve: the list, the package scripts and the
// unattended rules beneath both.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "phone/command_rule.hpp"

namespace trelvin::app::phone {
namespace {

TEST(PhoneCommandRule, ApprovesTestsBuildsAndReadsOnly) {
    struct Case {
        const char* command;
        bool approved;
    };
    // Outer spaces are ignored but case is not. Arguments after "--" pass, while a bare path after
    // the script name does not. A ";" refuses the whole command, even when its first part is
    // approved alone.
    const Case cases[] = {
        {"npm test", true},
        {"python -m pytest", true},
        {"npm run test", true},
        {"bun run typecheck", true},
        {"npm run format:check", true},
        {"npm run test:unit", true},
        {"npm run test -- --watch", true},
        {"grep -rn needle", true},
        {"  cargo test  ", true},
        {"npm run test:", false},
        {"npm run deploy", false},
        {"NPM run test", false},
        {"npx run test", false},
        {"npm run lint src/app", false},
        {"cat src/main.rs", false},
        {"git diff HEAD~1", false},
        {"git push", false},
        {"cargo build --target-dir out", false},
        {"python script.py", false},
        {"npm test; rm -rf x", false},
        {"npm run test; rm -rf x", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        // An empty optional means approved; otherwise it holds the text of the refusal.
        const std::optional<std::string> refusal = phone_command_refusal(c.command);
        if (c.approved)
            EXPECT_EQ(refusal, std::nullopt) << c.command;
        else
            EXPECT_EQ(refusal, std::string(kPhoneCommandRefused)) << c.command;
    }
    EXPECT_EQ(kPhoneCommandRefused.size(), 71u);
}

TEST(PhoneCommandRule, TheListHoldsItsEntriesInOrder) {
    EXPECT_EQ(phone_safe_commands.front(), "npm test");
    // A fixed position in the middle catches an entry inserted or removed before it, which the
    // first and last entries would not show.
    EXPECT_EQ(phone_safe_commands[12], "python -m pytest");
    EXPECT_EQ(phone_safe_commands.back(), "rg");
    // Being listed is not enough by itself: each entry has to get through the complete rule.
    for (const std::string& entry : phone_safe_commands)
        EXPECT_EQ(phone_command_refusal(entry), std::nullopt) << entry;
}

TEST(PhoneCommandRule, ScriptNamesAreExactOrAColonAfterTestOrLint) {
    for (const char* name :
         {"test", "lint", "check", "build", "typecheck", "format:check", "lint:css", "test:e2e"})
        EXPECT_TRUE(accepted_package_script(name)) << name;
    // "test:" has nothing after its colon, and "tests:x" has the wrong word before it.
    // "format:check" is accepted only as a whole name, so "format" alone is refused, and "build"
    // takes no suffix.
    for (const char* name : {"test:", "tests:x", "Test", "format", "build:x", "lint-x", ""})
        EXPECT_FALSE(accepted_package_script(name)) << name;
}

}  // namespace
}  // namespace trelvin::app::phone
