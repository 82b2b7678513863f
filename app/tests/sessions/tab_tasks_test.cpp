// The tab task list: ids across tabs, plans replacing a tab's tasks, the
// event after each change, and dropping the tasks of closed tabs.
#include <gtest/gtest.h>

#include <memory>

#include "sessions/tab_tasks.hpp"
#include "support/sessions_fixture.hpp"

namespace {

using namespace trelvin::app::sessions;
using trelvin::testing::RecordingEvents;

std::vector<std::string> summary(const std::vector<TabTask>& tasks) {
    std::vector<std::string> out;
    for (const TabTask& t : tasks)
        out.push_back(t.id + " " + t.session + " " + t.subject + " " +
                      std::string(task_status_word(t.status)));
    return out;
}

TEST(TabTasksTest, PlansReplaceOneTabsTasksAndEveryChangeIsAnnounced) {
    auto events = std::make_shared<RecordingEvents>();
    TabTasks tasks(events);
    EXPECT_EQ(tasks.add_task("A", {"call mum", "buy milk"}), (std::vector<std::string>{"t_1", "t_2"}));
    EXPECT_EQ(tasks.add_task("B", {"b1"}), std::vector<std::string>{"t_3"});
    EXPECT_TRUE(tasks.add_task("B", {}).empty());
    tasks.replace_tab_tasks("A", {{"plan 1", TaskStatus::InProgress}, {"plan 2", TaskStatus::Completed}});
    EXPECT_EQ(
        summary(tasks.list_tasks()),
        (std::vector<std::string>{"t_3 B b1 pending", "t_4 A plan 1 in_progress", "t_5 A plan 2 completed"}));
    tasks.replace_tab_tasks("A", {});
    EXPECT_EQ(summary(tasks.list_tasks()), std::vector<std::string>{"t_3 B b1 pending"});
    tasks.clear_tasks("Z");
    EXPECT_EQ(events->count(), 6u);
    for (const auto& s : events->sent()) {
        EXPECT_EQ(s.event, "task-event");
        EXPECT_EQ(s.payload, nullptr);
    }
    auto record = task_json(tasks.list_tasks()[0]);
    EXPECT_EQ(record.dump(), R"({"id":"t_3","session":"B","subject":"b1","status":"pending","created_ms":)" +
                                 std::to_string(tasks.list_tasks()[0].created_ms) + "}");
    EXPECT_GT(tasks.list_tasks()[0].created_ms, 0u);
}

TEST(TabTasksTest, RetainKeepsOnlyOpenTabs) {
    TabTasks tasks(nullptr);
    tasks.add_task("A", {"a"});
    tasks.add_task("B", {"b"});
    tasks.add_task("C", {"c"});
    tasks.retain_tab_tasks({"A", "C"});
    EXPECT_EQ(summary(tasks.list_tasks()), (std::vector<std::string>{"t_1 A a pending", "t_3 C c pending"}));
}

}  // namespace
