/*
 * Hands the schemas to a small Node script through a file and turns what the script prints into a
 * verdict. A missing node or ajv gives a skip reason; a child that could not be run gives only an
 * error text, so it does not pass for a skip.
 */
#include "testing/ajv_check.hpp"

#include <cstdlib>
#include <fstream>

#include "json/writer.hpp"
#include "process/command.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

AjvVerdict check_schemas_with_ajv(const json::ordered_json& schemas, const std::filesystem::path& scratch,
                                  bool strict) {
    auto node = process::resolve_program("node", process::Environment::current());
    if (!node) return {"node is not installed; schemas were not checked with ajv", "", ""};
    std::string dir;
    // A variable set to the empty string still wins over the default folder, and the script then
    // falls back to Node's own module lookup.
    if (const char* d = std::getenv("TRELVIN_AJV_DIR"))
        dir = d;
    else  // scripts/setup installs ajv with the protocol test tools
        dir = source_path("testing/acp_sdk").string();
    const auto file = scratch / "schemas.json";
    std::ofstream(file) << json::write_compact(schemas).value();
    // With -e, the first extra argument is process.argv[1], here the schema file. A bad schema is
    // printed and the loop goes on, so one run names every failure; three good schemas end in
    // "VALID 3". Failures show only in the output, not in the exit code.
    const std::string script =
        "let Ajv;"
        "try { Ajv = require(process.env.AJV_DIR ? require.resolve('ajv/dist/2020', {paths: "
        "[process.env.AJV_DIR]})"
        "                                        : 'ajv/dist/2020'); } catch (e) { console.log('NO-AJV'); "
        "process.exit(0); }"
        "const ajv = new Ajv(process.env.AJV_STRICT ? {} : {strict: false, validateFormats: false});"
        "const all = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        "let bad = 0;"
        "for (const [name, schema] of Object.entries(all)) {"
        "  if (!ajv.validateSchema(schema)) { bad++; console.log(name, JSON.stringify(ajv.errors)); "
        "continue; }"
        "  try { ajv.compile(schema); } catch (e) { bad++; console.log(name, e.message); }"
        "}"
        "console.log(bad ? 'INVALID' : 'VALID ' + Object.keys(all).length);";
    ChildOptions options;
    options.env = {{"AJV_DIR", dir.empty() ? std::nullopt : std::optional<std::string>(dir)},
                   {"AJV_STRICT", strict ? std::optional<std::string>("1") : std::nullopt}};
    auto result = run_child(*node, {"-e", script, file.string()}, options);
    if (!result) return {std::nullopt, "", result.error().message()};
    if (result->out.starts_with("NO-AJV"))
        return {"ajv is not installed (set TRELVIN_AJV_DIR to a folder holding node_modules/ajv)", "", ""};
    return {std::nullopt, result->out, result->err};
}

}  // namespace trelvin::testing
