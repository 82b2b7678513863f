/*
 * Runs Python scripts that make an ONNX model and a tokenizer, exchanging data with the model
 * script through JSON files beside the model. make_stand_in_model writes the id batches, runs the
 * generator and reads back the expected vectors. place_stand_in_model_files calls it for the model
 * file, drops the two JSON files and adds the tokenizer and its settings files.
 */
#include "testing/stand_in_model.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "error/try.hpp"
#include "testing/run_child.hpp"
#include "util/fs.hpp"

namespace trelvin::testing {

Result<StandInModel> make_stand_in_model(const std::filesystem::path& file, const std::string& kind,
                                         const std::vector<IdBatch>& batches, int vocab) {
    // For "model.onnx" these are "model.onnx.cases.json" and "model.onnx.expect.json";
    // place_stand_in_model_files removes them by those names, so change both together.
    auto cases = file.string() + ".cases.json";
    auto expect = file.string() + ".expect.json";
    // One batch with the id lists {1, 2} and {3} is written as [[[1,2],[3]]], and no batches as
    // [].
    auto written = util::write_atomic_with_mode(cases, nlohmann::json(batches).dump(), 0644);
    if (!written) return std::unexpected(written.error());
    std::vector<std::string> args = {source_path("testing/notes/make_stand_in_model.py").string(),
                                     "--out",
                                     file.string(),
                                     "--kind",
                                     kind,
                                     "--vocab",
                                     std::to_string(vocab),
                                     "--cases",
                                     cases,
                                     "--expect",
                                     expect};
    auto run = run_child("/usr/bin/python3", args);
    if (!run) return std::unexpected(run.error());
    // Also catches a run ended by a signal or the time-out, as exit_code then stays -1.
    if (run->exit_code != 0)
        return std::unexpected(CoreError::config(fmt::format("the model generator failed: {}", run->err)));
    auto text = util::read_file(expect);
    if (!text) return std::unexpected(text.error());
    StandInModel model{file, {}};
    model.expected = nlohmann::json::parse(*text).get<std::vector<std::vector<std::vector<float>>>>();
    return model;
}

Result<void> place_stand_in_model_files(const std::filesystem::path& folder, const std::string& kind) {
    std::error_code ec;
    // Creates `folder` itself too, which the tokenizer script writes into below.
    std::filesystem::create_directories(folder / "onnx", ec);
    if (ec) return std::unexpected(CoreError::config(folder.string() + ": " + ec.message()));
    TRY(make_stand_in_model(folder / "onnx" / "model.onnx", kind));
    std::filesystem::remove(folder / "onnx" / "model.onnx.cases.json", ec);
    std::filesystem::remove(folder / "onnx" / "model.onnx.expect.json", ec);
    auto made = TRY(run_child("/usr/bin/python3", {source_path("testing/notes/make_tokenizer.py").string(),
                                                   (folder / "tokenizer.json").string()}));
    if (made.exit_code != 0) return std::unexpected(CoreError::config("make_tokenizer.py: " + made.err));
    for (const char* name : {"config.json", "special_tokens_map.json", "tokenizer_config.json"})
        TRY_VOID(util::write_atomic_with_mode(folder / name, "{}\n", 0644));
    return {};
}

}  // namespace trelvin::testing
