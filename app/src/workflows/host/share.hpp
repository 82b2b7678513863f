#pragma once
// A workflow readied to be handed to someone else: its texts scrubbed of
// secrets and local names, rendered as a commented definition file that
// reads back, with the list of what was changed and a file name. Pure: the
// caller gathers the home folder and the local names, and saves the text.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sharing/scrubber.hpp"
#include "workflows/model.hpp"

namespace trelvin::app::workflows {

class WorkflowServices;

inline constexpr std::string_view kShareFileSuffix = ".trelvin-workflow.toml";
inline constexpr std::string_view kShareWouldNotImport = "The shared file would not import: ";

// What an id's scrub needs: the home folder, the local names and every id
// given out so far, so that no two steps end up with the same one.
struct ShareIdContext {
    std::string_view home;
    const sharing::PreparedIdentifiers& names;
    std::vector<std::string> ids_in_use;
};

// The id itself when the scrubber leaves it alone. Otherwise one "id"
// change per finding and the fallback, made unique among the ids in use
// with "-2", "-3", …; the answer joins the ids in use.
std::string scrub_shared_id(ShareIdContext& context, std::optional<std::uint64_t> step, std::string_view id,
                            std::string_view fallback, std::vector<sharing::ScrubFinding>& changes);

// The shared text, the changes in the order made and the file name; or
// "The shared file would not import: …" when the text does not read back
// under the workflow's own id.
std::expected<sharing::ShareOut, std::string> share_workflow(
    const Workflow& workflow, std::string_view version, std::string_view home,
    const std::vector<sharing::LocalIdentifier>& names);

// workflow_share: the home folder from HOME, the application's version and
// the local names gathered now, then share_workflow, off the I/O threads.
boost::asio::awaitable<std::expected<sharing::ShareOut, std::string>> workflow_share_command(
    std::shared_ptr<WorkflowServices> app, Workflow workflow);

}  // namespace trelvin::app::workflows
