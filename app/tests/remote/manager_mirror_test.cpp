// The manager mirror: what each "manager" payload leaves in it.
#include "remote/manager_mirror.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace trelvin::app::remote {
namespace {

// Tells a mirror that holds nothing, "none", from one that holds an object of nulls.
std::string text(const std::optional<json::ordered_json>& value) {
    return value ? *json::write_compact(*value) : "none";
}

TEST(ManagerMirror, EachPayloadGivesOnPlanningAndJobsFromTasks) {
    struct Case {
        const char* payload;
        const char* mirror;
    };
    // Any valid JSON fills the mirror, so an array or a plain string leaves three nulls. Unknown
    // keys are dropped, planning is passed on whatever its type, and the output order stays the
    // same even when the payload's differs.
    const Case cases[] = {
        {R"({"tasks":[1],"planning":false,"on":true,"other":2})",
         R"({"on":true,"planning":false,"jobs":[1]})"},
        {"[1,2]", R"({"on":null,"planning":null,"jobs":null})"},
        {R"({"on":true,"planning":{"x":1}})", R"({"on":true,"planning":{"x":1},"jobs":null})"},
        {R"("text")", R"({"on":null,"planning":null,"jobs":null})"},
    };
    for (const auto& c : cases) {
        // A fresh mirror for each case, so no value can remain from the payload before.
        ManagerMirror mirror;
        on_manager_event(mirror, c.payload);
        EXPECT_EQ(text(mirror.remote_state()), c.mirror) << c.payload;
    }
}

TEST(ManagerMirror, EmptyUntilTheFirstEventAndTextThatIsNotJsonChangesNothing) {
    ManagerMirror mirror;
    EXPECT_EQ(mirror.remote_state(), std::nullopt);
    on_manager_event(mirror, "{not json");
    EXPECT_EQ(mirror.remote_state(), std::nullopt);
    on_manager_event(mirror, R"({"on":false,"tasks":[]})");
    // Unreadable text after a real event keeps the last state rather than emptying it.
    on_manager_event(mirror, "{not json");
    EXPECT_EQ(text(mirror.remote_state()), R"({"on":false,"planning":null,"jobs":[]})");
}

}  // namespace
}  // namespace trelvin::app::remote
