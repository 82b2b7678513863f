/*
 * Assembles the registry of tools for one agent from the parts a host supplies in ToolContext. The
 * web and database tools go in first without conditions, then each optional group is added when
 * its parts are present. File and shell tools come from a helper, where the tools that read and
 * write files share one table of read times.
 */
#include "tools/tool_sets.hpp"

#include "tools/db_tools.hpp"
#include "tools/files/fs_tools.hpp"
#include "tools/files/read_times.hpp"
#include "tools/web/tools.hpp"

namespace trelvin::tools {

namespace {

void register_file_tools(ToolRegistry& registry, bool read_only, const ToolContext& context) {
    // One table per registry: read_file records, the writers check.
    auto times = std::make_shared<ReadTimes>();
    registry.register_tool(make_read_file_tool(context.fs, times));
    if (!read_only) {
        registry.register_tool(make_write_file_tool(context.fs, times, context.audit));
        registry.register_tool(make_edit_file_tool(context.fs, times, context.audit));
    }
    registry.register_tool(make_search_files_tool(context.fs));
    registry.register_tool(make_glob_tool(context.fs));
    if (context.shell) {
        // Works on a copy, since the context is const. An audit sink set in the shell settings
        // wins; otherwise commands go to the same sink as file writes.
        ShellSettings settings = *context.shell;
        if (!settings.audit) settings.audit = context.audit;
        // Copied before the settings are moved away below, so that run_command and check_job are
        // given the same session.
        std::string session = settings.session;
        registry.register_tool(make_run_command_tool(context.fs, std::move(settings)));
        registry.register_tool(make_check_job_tool(std::move(session)));
    }
}

}  // namespace

ToolRegistry build_tool_registry(std::shared_ptr<const db::ConnectionTable> connections,
                                 std::shared_ptr<ConfirmHook> confirm, bool read_only,
                                 const ToolContext& context) {
    ToolRegistry registry;
    registry.register_tool(make_web_search_tool());
    registry.register_tool(make_fetch_url_tool(context.fetch));
    registry.register_tool(make_list_connections_tool(connections));
    registry.register_tool(make_describe_schema_tool(connections));
    registry.register_tool(make_explain_query_tool(connections));
    // The last use of `confirm`, hence the move; `connections` is copied into each of the four
    // database tools.
    registry.register_tool(
        make_run_query_tool(context.policy, connections, std::move(confirm), context.audit, context.undo));

    // The shell tools hang on this test too: a context with shell settings but no `fs` gets
    // neither run_command nor check_job.
    if (context.fs) register_file_tools(registry, read_only, context);
    if (context.asker) registry.register_tool(make_question_tool(context.asker));
    // The runtime is dereferenced here, so it is tested along with the runner. The agent
    // definitions are not, as make_task_tool accepts null for them.
    if (context.task_runner && context.runtime)
        registry.register_tool(make_task_tool(*context.runtime, context.task_runner, context.agent_defs));
    // Offered only when there is a skill to load; the list itself is dropped.
    if (context.skills && context.runtime && !context.skills->skill_names().empty())
        registry.register_tool(make_skill_tool(*context.runtime, context.skills));
    if (context.task_list && !read_only) {
        registry.register_tool(make_task_create_tool(context.task_list));
        registry.register_tool(make_task_update_tool(context.task_list));
    }
    return registry;
}

}  // namespace trelvin::tools
