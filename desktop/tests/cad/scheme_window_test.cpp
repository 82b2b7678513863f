// End to end: the main window's page loads the CAD add-on's files through
// the cadaddon scheme of the real executable, each checked at every request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cad/addon.hpp"
#include "support/app_session.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class CadScheme : public trelvin::testing::AppSession {
protected:
    CadScheme() : AppSession({.start_app = true}) {}

    // [status, Content-Type, Cache-Control, length, text unless 200]; the
    // page reading it at all is the cross-origin permission at work.
    json fetched(const std::string& path) {
        return eval("const r = await fetch('cadaddon://localhost" + path +
                    "'); const b = new Uint8Array(await r.arrayBuffer()); "
                    "return [r.status, r.headers.get('Content-Type'), r.headers.get('Cache-Control'), "
                    "b.length, "
                    "r.status === 200 ? '' : new TextDecoder().decode(b)];");
    }
};

TEST_F(CadScheme, ThePageGetsOnlySoundManifestFiles) {
    EXPECT_EQ(fetched("/web-ifc.wasm"), json({403, "text/plain", "no-store", 52,
                                              "web-ifc.wasm: No such file or directory (os error 2)"}));
    EXPECT_EQ(fetched("/Web-ifc.wasm"),
              json({404, "text/plain", "no-store", 38, "Web-ifc.wasm is not a CAD add-on file."}));

    const char* set = std::getenv("TRELVIN_CAD_ADDON_FIXTURE");
    const fs::path release =
        set != nullptr && *set != '\0' ? fs::path(set) : trelvin::testing::source_path(".deps/cad-addon-1");
    if (!fs::exists(release / "web-ifc.wasm"))
        GTEST_SKIP() << "no release files in " << release << "; run scripts/setup";
    const fs::path installed = trelvin::app::cad::cad_addon_version_dir();
    fs::create_directories(installed);
    for (const auto& entry : trelvin::app::cad::CAD_ADDON_FILES)
        fs::copy_file(release / std::string(entry.name), installed / std::string(entry.name));
    EXPECT_EQ(fetched("/web-ifc.wasm?v=1"), json({200, "application/wasm", "no-store", 1721836, ""}));
    EXPECT_EQ(fetched("//occt-import-js.js"), json({200, "text/javascript", "no-store", 96871, ""}));
    // Same length, one byte changed: refused, although the status says installed.
    {
        std::fstream file(installed / "web-ifc.wasm", std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(100);
        const char byte = static_cast<char>(file.get() ^ 1);
        file.seekp(100);
        file.put(byte);
    }
    EXPECT_EQ(fetched("/web-ifc.wasm")[0], 403);
}

}  // namespace
