// The window's off-screen CAD render in the real application under Xvfb,
// asked through the window request channel as the cad_render tool asks:
// real WebGL, the add-on's engines served by the cadaddon scheme, and the
// pictures read back pixel by pixel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cad/addon.hpp"
#include "support/app_session.hpp"
#include "support/png_pixels.hpp"
#include "testing/run_child.hpp"
#include "util/base64.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Compared whole with EXPECT_EQ, as are the other refusals below, so a change to the wording in
// the application has to be made here too.
constexpr const char* kAddonOff =
    "the CAD & BIM add-on is off: ask the person to turn it on in Settings > Add-ons";
constexpr const char* kNoEngines =
    "the CAD & BIM add-on engines are not downloaded: ask the person to download them in Settings > Add-ons";
// The order matters: the pictures come back in the order asked, so in the first test index 0 is
// iso and index 3 is top.
const std::vector<std::string> kDefaultViews = {"iso", "front", "left", "top"};

// Each test gets its own running application and a scratch copy of the model fixtures. A test
// switches the add-on on with review(), copies the engines in with install_engines() if it needs
// them, then asks for pictures with render(). The answer holds either "result", whose images go
// through pixels_of() to the pixel checks, or "error", read by error_of().
class CadRenderPage : public trelvin::testing::AppSession {
protected:
    CadRenderPage() : AppSession({.start_app = true}) {}

    void SetUp() override {
        AppSession::SetUp();
        // When the session did not come up, folder_ stays empty, which is what TearDown tests
        // before removing anything.
        if (!ready()) return;
        // The process id keeps test processes running side by side apart. A leftover folder under
        // the same id is removed first, because copy_file without an overwrite option throws if
        // the target exists.
        folder_ = fs::temp_directory_path() / ("trelvin-cad-render-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const auto& entry :
             fs::directory_iterator(trelvin::testing::source_path("desktop/tests/ui/cad_fixtures")))
            fs::copy_file(entry.path(), folder_ / entry.path().filename());
    }

    void TearDown() override {
        // The session is taken down before its model files are deleted.
        AppSession::TearDown();
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    std::string at(const std::string& name) const { return (folder_ / name).string(); }

    json render(const std::string& path, const std::vector<std::string>& views = kDefaultViews,
                const std::vector<std::string>& hide = {}, int width = 1024) {
        // Width alone is sent; the height follows at 4:3, so 1024 gives 768 and 512 gives 384. The
        // limit is two minutes, against 20 seconds for a setting.
        ojson args{{"path", path}, {"views", views}, {"hide", hide}, {"width", width}};
        return request({{"op", "app_invoke"}, {"cmd", "cad_render"}, {"args", args}, {"limit_ms", 120000}});
    }

    std::string error_of(const json& answer) {
        // An answer without an error becomes a text that matches no expected refusal, so the
        // comparison fails and shows what came instead. The cut at 200 characters keeps base64
        // pictures out of the log.
        return answer.value("error", std::string("(no error: ") + answer.dump().substr(0, 200) + ")");
    }

    void review(bool on) {
        // The value travels as the string "true" or "false", not as a JSON boolean. The ASSERT
        // below leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
        // test as well.
        const json set = request({{"op", "app_invoke"},
                                  {"cmd", "app_setting"},
                                  {"args", {{"key", "cadReview"}, {"value", on ? "true" : "false"}}},
                                  {"limit_ms", 20000}});
        ASSERT_FALSE(set.contains("error")) << set.dump();
    }

    // The release files copied where the add-on keeps them; skipped without them.
    bool install_engines() {
        const char* set = std::getenv("TRELVIN_CAD_ADDON_FIXTURE");
        // A variable that is set but empty counts as unset and falls back to the folder in the
        // source tree.
        const fs::path release = set != nullptr && *set != '\0'
                                     ? fs::path(set)
                                     : trelvin::testing::source_path(".deps/cad-addon-1");
        // This one file stands for the whole release: without it the caller skips. If it is there
        // but another listed file is missing, copy_file throws and the test fails instead of
        // skipping.
        if (!fs::exists(release / "web-ifc.wasm")) return false;
        const fs::path installed = trelvin::app::cad::cad_addon_version_dir();
        fs::create_directories(installed);
        for (const auto& entry : trelvin::app::cad::CAD_ADDON_FILES)
            fs::copy_file(release / std::string(entry.name), installed / std::string(entry.name),
                          fs::copy_options::overwrite_existing);
        return true;
    }

    // The temporary stream closes at the end of the statement, so the document is complete on disk
    // before a render asks for it.
    void write(const std::string& name, const json& doc) { std::ofstream(folder_ / name) << doc.dump(); }

    // The entries are all alike, since what the caller tests is their number.
    static json models(int count, const std::string& path = "walls.ifc") {
        json list = json::array();
        for (int i = 0; i < count; ++i) list.push_back({{"discipline", "Architecture"}, {"path", path}});
        return list;
    }

    fs::path folder_;
};

// Decodes one image of an answer. A bad picture is recorded as a failure without ending the test,
// and comes back as an empty PngPixels.
trelvin::testing::PngPixels pixels_of(const json& image) {
    auto bytes = trelvin::util::base64_decode_checked(image.value("png", ""));
    if (const char* shots = std::getenv("TRELVIN_UI_SHOTS"); shots && bytes) {
        std::string name = image.value("view", "view");
        // Makes the view usable as a file name: "plan:2.5" becomes "plan-2-5". The cast is needed
        // because isalnum is undefined for negative char values.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
        // Static, so the numbers run on across calls and two pictures of the same view in one
        // process do not overwrite each other.
        static int n = 0;
        std::ofstream(fs::path(shots) / (std::to_string(++n) + "-" + name + ".png"), std::ios::binary)
            << *bytes;
    }
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    auto png = trelvin::testing::read_png(*bytes);
    EXPECT_TRUE(png.has_value()) << (png ? "" : png.error());
    return png ? *png : trelvin::testing::PngPixels{};
}

bool is_background(std::array<unsigned char, 3> c) {
    // Each channel may be off by up to 11, so red passes from 227 to 249. The bytes are promoted
    // to int before subtracting, so a darker pixel gives a negative difference, not a wrapped one.
    return std::abs(c[0] - 0xee) < 12 && std::abs(c[1] - 0xf2) < 12 && std::abs(c[2] - 0xf5) < 12;
}

// Whether a pixel within a few of the picture's centre is the model's.
bool drawn_near_centre(const trelvin::testing::PngPixels& png) {
    if (png.width == 0) return false;
    // A square of 13 by 13 pixels: in a 512 by 384 picture, x runs from 250 to 262 and y from 186
    // to 198. The coordinates are unsigned, so a picture under 12 pixels high or wide would wrap
    // here.
    for (std::uint32_t y = png.height / 2 - 6; y <= png.height / 2 + 6; ++y)
        for (std::uint32_t x = png.width / 2 - 6; x <= png.width / 2 + 6; ++x)
            if (!is_background(png.rgb(x, y))) return true;
    return false;
}

// How many pixels of the whole picture are not the background.
std::size_t drawn_pixels(const trelvin::testing::PngPixels& png) {
    // An empty picture also counts 0, but pixels_of has by then failed the test.
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x) n += is_background(png.rgb(x, y)) ? 0 : 1;
    return n;
}

TEST_F(CadRenderPage, SwitchedOffNothingIsReadAndWithoutEnginesOnlyTheirFormatsFail) {
    // Off: the same refusal, whether or not the file is there.
    for (const std::string& path : {at("cube.stl"), at("missing.stl"), at("walls.ifc")})
        EXPECT_EQ(error_of(render(path)), kAddonOff) << path;

    // From here the add-on is on but its engines are still absent: IFC and federation files are
    // refused, while the STL below draws.
    ASSERT_NO_FATAL_FAILURE(review(true));
    EXPECT_EQ(error_of(render(at("walls.ifc"))), kNoEngines);
    EXPECT_EQ(error_of(render(at("house.bim.json"))), kNoEngines);
    // The file exists, so the refusal comes from its kind and not from its absence.
    std::ofstream(folder_ / "cube.rvt") << "not read";
    EXPECT_EQ(error_of(render(at("cube.rvt"))), at("cube.rvt") + " is not a model file.");

    const json drawn = render(at("cube.stl"));
    ASSERT_TRUE(drawn.contains("result")) << drawn.dump().substr(0, 300);
    const json& images = drawn["result"]["images"];
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(drawn["result"]["note"], "");
    std::vector<trelvin::testing::PngPixels> pictures;
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i]["view"], kDefaultViews[i]);
        pictures.push_back(pixels_of(images[i]));
        EXPECT_EQ(pictures.back().width, 1024u);
        EXPECT_EQ(pictures.back().height, 768u);
        EXPECT_TRUE(drawn_near_centre(pictures.back())) << kDefaultViews[i];
    }
    // Top and iso must differ, or one camera could have served all views and still passed the
    // centre check.
    EXPECT_TRUE(pictures[3].rows != pictures[0].rows);
    // A corner must be background. If the real background were another colour, the centre check
    // would pass on an empty picture.
    EXPECT_TRUE(is_background(pictures[0].rgb(2, 2)));
}

TEST_F(CadRenderPage, EveryKindRendersWithTheEnginesInstalled) {
    if (!install_engines()) GTEST_SKIP() << "no release files of the add-on; run scripts/setup";
    ASSERT_NO_FATAL_FAILURE(review(true));
    for (const std::string name :
         {"cube.stl", "cube.obj", "cube.gltf", "box.step", "box.igs", "walls.ifc", "plan.dxf"}) {
        const json drawn = render(at(name), {"iso", "top"}, {}, 512);
        ASSERT_TRUE(drawn.contains("result")) << name << ": " << drawn.dump().substr(0, 300);
        ASSERT_EQ(drawn["result"]["images"].size(), 2u) << name;
        const auto iso = pixels_of(drawn["result"]["images"][0]);
        EXPECT_EQ(iso.width, 512u);
        EXPECT_EQ(iso.height, 384u);
        if (name == "plan.dxf") {
            // Thin lines: a fair number of dark pixels, most of the picture background.
            const auto plan = pixels_of(drawn["result"]["images"][1]);
            const std::size_t n = drawn_pixels(plan);
            EXPECT_GT(n, 500u) << name;
            // For 512 by 384 the upper bound is 196608 / 4 = 49152 pixels.
            EXPECT_LT(n, plan.width * plan.height / 4) << name;
        } else {
            // For the walls, the framing leaves out the far marker post: framed
            // on the whole model, the middle of the picture would be empty.
            EXPECT_TRUE(drawn_near_centre(iso)) << name;
        }
    }
    EXPECT_EQ(error_of(render(at("walls.ifc"), {"plan:attic"})),
              "no storey \"attic\"; give a height in metres, or render the .bim.json that names the levels");
    // One bad view fails the whole request, even after a good one.
    EXPECT_EQ(error_of(render(at("walls.ifc"), {"iso", "side"})), "unknown view \"side\"");
}

TEST_F(CadRenderPage, FederationsAreReadByTheWindowsRules) {
    if (!install_engines()) GTEST_SKIP() << "no release files of the add-on; run scripts/setup";
    ASSERT_NO_FATAL_FAILURE(review(true));
    // One more than the limit of 12.
    write("thirteen.bim.json", {{"models", models(13)}});
    EXPECT_EQ(error_of(render(at("thirteen.bim.json"))), "models: 1 to 12");
    // The index in the message counts from 0, so the second entry is models[1]. The same STEP file
    // renders by itself in the test above, but is refused inside a federation.
    write("step.bim.json", {{"models",
                             {{{"discipline", "Architecture"}, {"path", "walls.ifc"}},
                              {{"discipline", "Structure"}, {"path", "box.step"}}}}});
    EXPECT_EQ(error_of(render(at("step.bim.json"))), "models[1]: not an IFC file");

    const json levels = {{{"name", "Ground floor"}, {"elevation", 0}},
                         {{"name", "Roof"}, {"elevation", 2.7}}};
    // Model paths are relative to the document. The checks below count on structure.ifc being
    // unreadable.
    write("house.bim.json", {{"name", "House"},
                             {"levels", levels},
                             {"models",
                              {{{"discipline", "Architecture"}, {"path", "./walls.ifc"}},
                               {{"discipline", "Structure"}, {"path", "structure.ifc"}}}}});
    // Hiding matches the discipline whatever its case. With Architecture hidden, just the
    // unreadable Structure is left, so the request fails; below, one readable model is enough and
    // the other goes into the note.
    EXPECT_EQ(error_of(render(at("house.bim.json"), {"iso"}, {"architecture"})),
              "none of its model files could be read");
    EXPECT_EQ(error_of(render(at("house.bim.json"), {"iso", "plan:attic"})),
              "no storey \"attic\": the levels are Ground floor, Roof");

    // A storey is found whatever its case, and the answer gives the view back as it was asked. A
    // number after "plan:" is a height in metres, so 2.5 cuts below the roof level at 2.7.
    const json drawn =
        render(at("house.bim.json"), {"iso", "cutaway:ground floor", "plan:2.5", "plan:-0.5"}, {}, 512);
    ASSERT_TRUE(drawn.contains("result")) << drawn.dump().substr(0, 300);
    EXPECT_EQ(drawn["result"]["note"], "Not drawn (file missing or unreadable): Structure.");
    const json& images = drawn["result"]["images"];
    ASSERT_EQ(images.size(), 4u);
    EXPECT_EQ(images[1]["view"], "cutaway:ground floor");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(drawn_near_centre(pixels_of(images[i]))) << images[i]["view"];
    // Cut below the floor slab, nothing is left to draw.
    EXPECT_EQ(drawn_pixels(pixels_of(images[3])), 0u);
}

TEST_F(CadRenderPage, RequestsLeaveNoWebGlContextBehind) {
    ASSERT_NO_FATAL_FAILURE(review(true));
    // Every context the page makes from here on is noted.
    eval(
        "window.__contexts = []; const made = HTMLCanvasElement.prototype.getContext;"
        "HTMLCanvasElement.prototype.getContext = function (...a) { const c = made.apply(this, a);"
        " if (c && String(a[0]).startsWith('webgl')) window.__contexts.push(c); return c; }; return null;");
    // Even rounds draw and odd ones fail on a missing file, which gives 25 drawings.
    for (int i = 0; i < 50; ++i) {
        const json drawn = render(at(i % 2 == 0 ? "cube.stl" : "missing.stl"), {"iso"}, {}, 256);
        if (i % 2 == 0)
            ASSERT_TRUE(drawn.contains("result")) << i << ": " << drawn.dump().substr(0, 300);
        else
            ASSERT_TRUE(drawn.contains("error")) << i;
    }
    // A failing view after the renderer was made lets it go too.
    EXPECT_EQ(error_of(render(at("cube.stl"), {"iso", "plan:x"})),
              "no storey \"x\"; give a height in metres, or render the .bim.json that names the levels");
    // The 25 drawings and the failed view make 26 contexts; the missing files make none. The
    // page's list keeps a reference to each, so it can still be asked whether it was lost, and
    // none may be alive.
    EXPECT_EQ(
        eval(
            "return [window.__contexts.length, window.__contexts.filter((c) => !c.isContextLost()).length];"),
        json({26, 0}));
}

}  // namespace
