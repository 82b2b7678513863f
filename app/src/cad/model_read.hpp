#pragma once
// The bytes of a model file the window's CAD viewer is to show, after its
// path is resolved and tested; a DWG drawing is first turned into DXF by
// LibreDWG's dwg2dxf.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cad/services.hpp"

namespace trelvin::app::cad {

// Larger model files are refused.
inline constexpr std::uint64_t kMaxModelBytes = 314572800;

inline constexpr std::string_view kNoDwg2dxf =
    "DWG needs LibreDWG's dwg2dxf. Install LibreDWG, or save the drawing as DXF.";

using ModelBytes = std::vector<std::uint8_t>;

// The command cad_read_model: `path` as the window sent it; failures name it
// so.
boost::asio::awaitable<std::expected<ModelBytes, std::string>> cad_read_model(const CadServices& services,
                                                                              std::string path);

// The DXF that dwg2dxf writes for the (canonical) DWG file, in a private
// folder removed afterwards; the converter's whole process group is killed
// once `limit` passes.
boost::asio::awaitable<std::expected<ModelBytes, std::string>> convert_dwg_to_dxf(
    const CadServices& services, const std::filesystem::path& dwg);

}  // namespace trelvin::app::cad
