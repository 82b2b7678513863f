#pragma once
// The CAD add-on: the four model-reader files the window's CAD viewer loads
// (web-ifc for IFC, occt-import-js for STEP and IGES), downloaded on demand
// from the release server into the configuration folder, each checked
// against its pinned SHA-256 digest before it is stored and again whenever
// it is served. Also the search for LibreDWG's dwg2dxf.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cad/services.hpp"
#include "json/value.hpp"

namespace trelvin::app::cad {

inline constexpr std::string_view CAD_ADDON_VERSION = "1";

struct CadAddonFile {
    std::string_view name;
    std::string_view sha256;
    std::uint64_t size;
};

// Order of installation and of the installed test. The digests are those of
// occt-import-js 0.0.23 and web-ifc 0.0.81 as published on the npm registry.
inline constexpr std::array<CadAddonFile, 4> CAD_ADDON_FILES{{
    {"occt-import-js.js", "3fb44ce11d00611f9b3f3c5775d520ebab48930c1f08279b7b1316f05f0d3379", 96871},
    {"occt-import-js.wasm", "33391fc9d94ea5c869a6718488bf0a9a464222bac9bdc764dfe1690cef281952", 7604031},
    {"web-ifc-api.js", "1de7dbdc6d21addb5ed617ecc0c932830fba8713b290505dd84c0d0836cdb494", 6146968},
    {"web-ifc.wasm", "401f95450d584a8ccacfa7f59572c520e92c87cac3c5842479a7af2a9ecb7569", 1721836},
}};

inline constexpr std::uint64_t CAD_ADDON_TOTAL = 15569706;

// The release server's address comes from this setting; it has no built-in
// value. The add-on area is kCadAddonPath below it.
inline constexpr std::string_view kCadAddonUrlVariable = "TRELVIN_CAD_ADDON_URL";
inline constexpr std::string_view kCadAddonPath = "/addons/cad/";
inline constexpr std::string_view kCadAddonUrlNotSet = "The CAD add-on's download address is not set.";

// CAD_ADDON_BASE_URL: the release server's address with the add-on area's
// path, or none while the setting is unset or empty.
std::optional<std::string> cad_addon_base_url();

// The configuration folder, then "addons", then "cad"; creates nothing.
std::filesystem::path cad_addon_dir();
// The add-on folder, then the version.
std::filesystem::path cad_addon_version_dir();

// The manifest entry of exactly this name.
const CadAddonFile* find_addon_file(std::string_view name);

// "{} is not a CAD add-on file." or the integrity sentence.
std::expected<void, std::string> verify_addon_file(std::string_view name, std::string_view bytes);

// Every manifest file exists (links followed) with its manifest length;
// digests are not computed.
bool addon_files_present(const std::filesystem::path& version_dir);

// The lengths of everything below the folder that is not a folder; links
// count their own length. What cannot be listed or measured counts 0.
std::uint64_t folder_bytes(const std::filesystem::path& folder);

// The first regular file named dwg2dxf on PATH, then in /opt/homebrew/bin,
// /usr/local/bin and /usr/bin. Empty and relative PATH entries are skipped:
// they name whatever folder the process runs in.
std::optional<std::filesystem::path> find_dwg2dxf();

// The commands cad_addon_install, cad_addon_status and cad_addon_remove.
boost::asio::awaitable<std::expected<void, std::string>> cad_addon_install(const CadServices& services);
json::ordered_json cad_addon_status();
std::expected<void, std::string> cad_addon_remove();

// One answer of the cadaddon scheme.
struct AddonFileResponse {
    unsigned status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The answer for the request path: the name is the path with every leading
// "/" stripped, compared exactly. Reads and hashes the file: call it off the
// main thread.
AddonFileResponse serve_cad_addon_file(std::string_view request_path);

}  // namespace trelvin::app::cad
