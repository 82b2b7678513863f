/*
 * Builds a cleaned copy of a workflow, renders it as TOML under a commented heading and parses the
 * result before handing it out. share_workflow sends the texts through one scrub lambda and the
 * ids through scrub_shared_id, all adding to a single list of changes. workflow_share_command
 * gathers the local facts and runs this on the blocking pool.
 */
#include "workflows/host/share.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "sharing/identifiers.hpp"
#include "sharing/places.hpp"
#include "util/version.hpp"
#include "workflows/files.hpp"
#include "workflows/parse.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

namespace {

// This is a format string, so each doubled brace prints as one: the four before "fill" come out as
// two, and the lone pair takes the version.
constexpr std::string_view kHeading =
    "# Shared from Trelvin {}.\n"
    "# Import it from the Workflows panel. Its commands are shown to you before it first runs,\n"
    "# and any {{{{fill: …}}}} must be filled in first.\n";

bool in_use(const std::vector<std::string>& ids, std::string_view candidate) {
    return std::find(ids.begin(), ids.end(), candidate) != ids.end();
}

}  // namespace

std::string scrub_shared_id(ShareIdContext& context, std::optional<std::uint64_t> step, std::string_view id,
                            std::string_view fallback, std::vector<sharing::ScrubFinding>& changes) {
    std::vector<sharing::ScrubHit> hits;
    const std::string cleaned = sharing::scrub_shared_text(id, context.home, context.names, hits);
    if (cleaned == id) return std::string(id);
    // The cleaned id is not used: a placeholder is no id, so the id is replaced whole.
    for (auto& hit : hits) changes.push_back({step, std::move(hit.what), "id", false});
    // If the fallback "step-2" is already taken, the loop tries "step-2-2", then "step-2-3", until
    // one is free.
    std::string candidate(fallback);
    for (std::uint64_t counter = 2; in_use(context.ids_in_use, candidate); ++counter)
        candidate = fmt::format("{}-{}", fallback, counter);
    context.ids_in_use.push_back(candidate);
    return candidate;
}

std::expected<sharing::ShareOut, std::string> share_workflow(
    const Workflow& workflow, std::string_view version, std::string_view home,
    const std::vector<sharing::LocalIdentifier>& names) {
    // Prepared once for all fields; the id context below keeps a reference to it, so it must
    // outlive that context.
    const sharing::PreparedIdentifiers prepared(names);
    std::vector<sharing::ScrubFinding> changes;
    const auto scrub = [&](std::string_view text, std::optional<std::uint64_t> step, std::string_view field) {
        return sharing::scrub_for_share(text, step, field, home, prepared, changes);
    };

    // Starts blank, so a workflow field reaches the shared text only if it is set below.
    Workflow shared;
    shared.name = scrub(workflow.name, std::nullopt, "name");
    shared.description = scrub(workflow.description, std::nullopt, "description");
    ShareIdContext context{home, prepared, {}};
    context.ids_in_use.reserve(workflow.steps.size() + 1);
    // The step ids are listed before any id is replaced, so a replacement cannot collide with the
    // id of a later step.
    for (const Step& step : workflow.steps) context.ids_in_use.push_back(step.id);
    // The fallback is built from the scrubbed name, so what was removed from the name does not
    // return through the id.
    shared.id =
        scrub_shared_id(context, std::nullopt, workflow.id, sharing::share_slug(shared.name), changes);
    shared.icon = workflow.icon;
    shared.steps.reserve(workflow.steps.size());
    for (std::size_t i = 0; i < workflow.steps.size(); ++i) {
        const Step& given = workflow.steps[i];
        const std::uint64_t n = i + 1;
        // Unlike the workflow, a step is copied whole and then overwritten field by field; a text
        // field added to Step needs its own scrub here.
        Step step = given;
        step.id = scrub_shared_id(context, n, given.id, fmt::format("step-{}", n), changes);
        step.title = scrub(given.title, n, "title");
        step.instructions = scrub(given.instructions, n, "instructions");
        if (given.check) step.check = scrub(*given.check, n, "check");
        // Only an approval step shows its message; any other one would carry
        // text nobody reads, placeholders included.
        step.message = given.kind == StepKind::Approval ? scrub(given.message, n, "message") : std::string();
        shared.steps.push_back(std::move(step));
    }
    shared.scope = WorkflowScope::Personal;

    std::string text = fmt::format(kHeading, version);
    text += "format = 1\n\n";
    text += workflow_to_toml(shared);
    // The heading is parsed too, so its lines must remain valid TOML comments.
    if (auto back = parse_workflow(workflow.id, text); !back)
        return std::unexpected(std::string(kShareWouldNotImport) + back.error());
    std::string file = sharing::share_slug(shared.name);
    file += kShareFileSuffix;
    return sharing::ShareOut{std::move(text), std::move(changes), std::move(file)};
}

boost::asio::awaitable<std::expected<sharing::ShareOut, std::string>> workflow_share_command(
    std::shared_ptr<WorkflowServices> app, Workflow workflow) {
    // The configuration and the host name are read here, so off the I/O threads.
    auto share = [workflow = std::move(workflow)] {
        const std::string home = sharing::home_text();
        const std::vector<sharing::LocalIdentifier> names = sharing::local_identifiers();
        // The home folder is passed as a view and the names by reference; both locals live until
        // the call returns.
        return share_workflow(workflow, util::kVersion, home, names);
    };
    auto share_op = app->runtime->run_blocking(std::move(share));
    co_return co_await std::move(share_op);
}

}  // namespace trelvin::app::workflows
