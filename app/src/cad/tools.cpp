/*
 * Judges by the file name alone, without touching the disk, whether a path is a model file.
 */
#include "cad/tools.hpp"

#include <array>
#include <string>
#include <string_view>

#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::cad {

namespace {

// Entries are lower case and without the dot, because they are compared with the lowered text
// after it.
constexpr std::array<std::string_view, 12> kModelExtensions{"stl", "3mf", "obj", "glb",  "dxf",  "dwg",
                                                            "stp", "igs", "ifc", "gltf", "step", "iges"};

}  // namespace

bool is_model_file(const std::filesystem::path& path) {
    const std::string raw = path.filename().native();
    if (!util::is_valid_utf8(raw)) return false;
    const std::string name = util::ascii_lower(raw);
    // Needs its own test: the last dot of "house.bim.json" leaves only "json", which is not in the
    // table.
    if (name.ends_with(".bim.json")) return true;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (std::string_view known : kModelExtensions)
        if (extension == known) return true;
    return false;
}

void register_cad_tools(tools::ToolRegistry& registry, const std::shared_ptr<CadServices>& services) {
    (void)registry;
    (void)services;
}

}  // namespace trelvin::app::cad
