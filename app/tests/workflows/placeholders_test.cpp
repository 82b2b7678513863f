// The placeholders left in a workflow: each field's in text order, the
// fields in their fixed order, and only the fields that are searched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflows/placeholders.hpp"

namespace trelvin::app::workflows {
namespace {

TEST(Placeholders, MatchesFillThenNoBraceThenTwoBraces) {
    // A single } ends the attempt and the search then goes on, which is how "{{fill: a} {{fill:
    // b}}" still yields its second half. Opening braces are not special inside, so in "{{fill:
    // {{fill: x}}" the match starts at the first fill. With three braces, the match takes the
    // inner two.
    const std::pair<std::string, std::vector<std::string_view>> cases[] = {
        {"{{fill: a}} and {{fill: b}}", {"{{fill: a}}", "{{fill: b}}"}},
        {"{{fill: a}b}}", {}},
        {"{{fill: a}", {}},
        {"{{fill:}}", {"{{fill:}}"}},
        {"{{{fill: x}}}", {"{{fill: x}}"}},
        {"{{fill: {{fill: x}}", {"{{fill: {{fill: x}}"}},
        {"{{fill: a} {{fill: b}}", {"{{fill: b}}"}},
        {"{{Fill: x}} {{ fill: x}} {fill: x}}", {}},
        {"{{fill: two\nlines}}", {"{{fill: two\nlines}}"}},
        {"{{fill: é}}{{fill:", {"{{fill: é}}"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(placeholders_in(text), expected) << text;
}

TEST(Placeholders, FieldsInOrderWithTheirLabels) {
    Workflow w;
    w.name = "Ship {{fill: what}} to {{fill: where}}";
    // The description is searched, but this text has a single } before the closing pair and so
    // adds nothing.
    w.description = "{{fill: a}b}}";
    Step agent;
    agent.title = "{{fill: title}}";
    agent.instructions = "Do {{fill: it}}";
    agent.check = "make {{fill: target}}";
    // An agent step's message is not searched, and neither is the check step's below.
    agent.message = "{{fill: not asked}}";
    Step check;
    check.kind = StepKind::Check;
    check.message = "{{fill: not asked}}";
    Step approval;
    approval.kind = StepKind::Approval;
    approval.message = "Ask {{fill: whom}}?";
    // Steps are numbered from 1 by their place in this list, so the approval is step 3 even though
    // step 2 yields nothing.
    w.steps = {agent, check, approval};
    const std::vector<std::string> expected = {
        "name: {{fill: what}}",           "name: {{fill: where}}",
        "step 1 title: {{fill: title}}",  "step 1 instructions: {{fill: it}}",
        "step 1 check: {{fill: target}}", "step 3 message: {{fill: whom}}",
    };
    EXPECT_EQ(find_placeholders(w), expected);
    EXPECT_TRUE(find_placeholders(Workflow{}).empty());
}

}  // namespace
}  // namespace trelvin::app::workflows
