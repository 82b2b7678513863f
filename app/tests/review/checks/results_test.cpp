/*
 * Checks how the outcome of a check command is stored, read back and shown. Stored text goes
 * through read_check_result, which gives a run, nothing, or a refusal whose exact wording is
 * compared. A finished command goes through check_run_of, which cuts its output, rounds its time
 * and marks failures to run; the record is then written as JSON and read again to show that both
 * directions agree. The view sent to a window is compared with one fixed JSON text, so a renamed
 * or reordered key fails here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "review/checks/results.hpp"
#include "support/test_window.hpp"

namespace {

using namespace std::chrono_literals;
using namespace trelvin::app::review;

// An empty error selects the success branch, so a row with neither run nor error, such as the one
// for null, expects a good read that yields no run.
TEST(ReadCheckResult, ReadsTheStoredRecordOrSaysWhyNot) {
    struct Case {
        const char* text;
        std::optional<CheckRun> run;  // when it reads
        std::string error;            // the refusal's text otherwise
    };
    // Rows that leave infra out compare equal to this record, so a missing infra reads as false,
    // in the object form and the array form alike.
    const CheckRun ran{.passed = true, .summary = "make passed in 3s", .output = "ok", .secs = 3};
    CheckRun infra = ran;
    infra.infra = true;
    // The array form is positional: passed, summary, output, secs, then an optional infra. Four or
    // five values read; three and six are refused with different wordings. In the object form key
    // order is free and unknown keys are skipped, but a repeated key is refused. secs takes whole
    // numbers from zero up, so 1e3 is refused as a floating point value although it equals 1000.
    const std::vector<Case> cases = {
        {"null", std::nullopt, ""},
        {R"({"passed":true,"summary":"make passed in 3s","output":"ok","secs":3})", ran, ""},
        {R"( {"secs":3,"output":"ok","summary":"make passed in 3s","passed":true,"infra":true,"x":[{}]} )",
         infra, ""},
        {R"([true,"make passed in 3s","ok",3])", ran, ""},
        {R"([true,"make passed in 3s","ok",3,true])", infra, ""},
        {"{}", std::nullopt, "missing field `passed`"},
        {R"({"passed":true,"summary":"s","output":"o"})", std::nullopt, "missing field `secs`"},
        {R"({"passed":true,"passed":false,"summary":"s","output":"o","secs":1})", std::nullopt,
         "duplicate field `passed`"},
        {R"([true,"s","o"])", std::nullopt, "invalid length 3, expected struct CheckRun with 5 elements"},
        {R"([true,"s","o",1,false,6])", std::nullopt, "invalid length 6, expected fewer elements in array"},
        {R"({"passed":true,"summary":"s","output":"o","secs":1.5})", std::nullopt,
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"passed":true,"summary":"s","output":"o","secs":-1})", std::nullopt,
         "invalid value: integer `-1`, expected u64"},
        {R"({"passed":true,"summary":"s","output":"o","secs":"1"})", std::nullopt,
         "invalid type: string \"1\", expected u64"},
        {R"({"passed":true,"summary":"s","output":"o","secs":1e3})", std::nullopt,
         "invalid type: floating point `1000.0`, expected u64"},
        {R"({"passed":1,"summary":"s","output":"o","secs":1})", std::nullopt,
         "invalid type: integer `1`, expected a boolean"},
        {R"("passed")", std::nullopt, "invalid type: string \"passed\", expected struct CheckRun"},
    };
    for (const Case& c : cases) {
        // Two layers come back: the outer one says whether the text could be read, the inner
        // optional whether it held a run.
        auto read = read_check_result(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.text << ": " << read.error().message();
            EXPECT_EQ(*read, c.run) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().text(), c.error) << c.text;
        }
    }
}

TEST(CheckRunOf, KeepsTheEndOfTheOutputAndTellsAFailureToRun) {
    // 8000 bytes is the most that is kept, so this output must come back untouched.
    const std::string bytes8000(8000, 'x');
    EXPECT_EQ(check_run_of("make", {.summary = "make passed in 0s", .passed = true, .output = bytes8000}, 0s)
                  .output,
              bytes8000);
    // With 8001 bytes the cut falls on the first one: the y goes and the 8000 bytes after it stay.
    EXPECT_EQ(check_run_of("make", {.output = "y" + bytes8000}, 0s).output, bytes8000);
    // A cut inside "é" (two bytes) moves forward past it.
    EXPECT_EQ(check_run_of("make", {.output = "\xc3\xa9" + std::string(7999, 'x')}, 0s).output,
              std::string(7999, 'x'));

    struct Case {
        std::string summary;
        bool passed;
        bool infra;
    };
    // infra needs both a run that did not pass and a summary in which the could-not-start or
    // could-not-run wording comes straight after the command. The third row fails the first
    // condition. The fourth fails the second, because the command given is make while its summary
    // goes on with -j.
    const std::vector<Case> cases = {
        {"make could not start: No such file or directory (os error 2)", false, true},
        {"make could not run (exit 127: not found or not executable in /bin/sh)", false, true},
        {"make could not start: No such file or directory (os error 2)", true, false},
        {"make -j could not start: x", false, false},
        {"make failed (exit 2)", false, false},
        {"make timed out after 10 min", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_run_of("make", {.summary = c.summary, .passed = c.passed}, 0s).infra, c.infra)
            << c.summary;

    // 61900 ms becomes 61 whole seconds: the fraction is dropped, not rounded up to 62.
    const CheckRun run = check_run_of("make", {.summary = "make passed in 61s", .passed = true}, 61900ms);
    EXPECT_EQ(run.secs, 61u);
    // infra is written even when false, though the reader accepts a record without it.
    EXPECT_EQ(trelvin::json::write_compact(check_run_json(run)).value(),
              R"({"passed":true,"summary":"make passed in 61s","output":"","secs":61,"infra":false})");
    // The indented form must read back to an equal record, so layout carries no meaning for the
    // reader.
    EXPECT_EQ(read_check_result(trelvin::json::write_pretty(check_run_json(run)).value()).value(), run);
}

TEST(CheckView, WritesTheGoldenFormAndSendsIt) {
    // The line break and the quotes in the output are there to exercise JSON escaping.
    const CheckView skipped{.tab = "t1",
                            .state = CheckState::Skipped,
                            .command = "npm test",
                            .summary = "Check skipped",
                            .output = "1 failing\n\"x\""};
    EXPECT_EQ(
        write_check_view(skipped).value(),
        R"({"tab":"t1","state":"skipped","command":"npm test","summary":"Check skipped","output":"1 failing\n\"x\""})");
    std::vector<std::string> words;
    // Skipped is left out because its word is already part of the JSON text compared above.
    for (CheckState s : {CheckState::Checking, CheckState::Ask, CheckState::Passed, CheckState::Failed})
        words.emplace_back(check_state_word(s));
    EXPECT_EQ(words, (std::vector<std::string>{"checking", "ask", "passed", "failed"}));

    trelvin::testing::TestWindow window;
    emit_check_event(window, skipped);
    // Comparing the whole list also shows that exactly one event was sent under this name.
    EXPECT_EQ(window.payloads("check"), std::vector{check_view_json(skipped)});
    EXPECT_EQ(trelvin::json::write_compact(window.payloads("check").at(0)).value(),
              write_check_view(skipped).value());
}

}  // namespace
