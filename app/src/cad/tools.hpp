#pragma once
// The CAD add-on's place in every tab's tool set, and the model-file test
// shared by model reading and the render tool.
#include <filesystem>
#include <memory>

#include "cad/services.hpp"
#include "tools/registry.hpp"

namespace trelvin::app::cad {

// The lower-cased file name ends with ".bim.json", or its part after the last
// dot is one of the formats the CAD viewer reads.
bool is_model_file(const std::filesystem::path& path);

// Puts the CAD tools into a tab's registry, whether or not the add-on is
// installed. No CAD tool is built yet, so nothing is registered.
void register_cad_tools(tools::ToolRegistry& registry, const std::shared_ptr<CadServices>& services);

}  // namespace trelvin::app::cad
