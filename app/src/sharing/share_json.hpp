#pragma once
// The JSON every share command answers with: the shared text, what was
// changed in it and the suggested file name.
#include "json/value.hpp"
#include "sharing/scrubber.hpp"

namespace trelvin::app::sharing {

// {"text", "changes": [{"step", "field", "what", "placeholder"}…], "file"}.
json::ordered_json write_scrub_result_json(ShareOut result);

}  // namespace trelvin::app::sharing
