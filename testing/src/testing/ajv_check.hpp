#pragma once
// Checks JSON Schemas against the draft 2020-12 meta-schema with ajv and
// compiles each, when node and ajv can be found (TRELVIN_AJV_DIR, else
// testing/acp_sdk's packages).
#include <filesystem>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace trelvin::testing {

struct AjvVerdict {
    // Why nothing was checked; the test skips with it.
    std::optional<std::string> skipped;
    // "VALID <count>\n", or the failing schemas' names and errors then "INVALID\n".
    std::string out;
    std::string err;
};

// `schemas` maps a name to its schema; `scratch` is a folder for the file ajv reads.
// `strict`: with ajv's own defaults, which refuse formats it does not know;
// otherwise keywords and formats it does not know are passed over.
AjvVerdict check_schemas_with_ajv(const json::ordered_json& schemas, const std::filesystem::path& scratch,
                                  bool strict = false);

}  // namespace trelvin::testing
