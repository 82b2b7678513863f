// The window's off-screen CAD render in the real application on a private
// X server (software GL), asked through the window request channel as the
// cad_render tool asks. No program a person would use instead does this job
// through our channel, so the goals are absolute: a federation of 12 IFC
// models of 2,000 elements each, eight views at 2048 px, within the
// channel's 120 seconds; one view of a 1,000,000-triangle STL at 1024 px
// under 5 seconds. Counters: seconds (the request's round trip), images,
// elements or triangles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cad/addon.hpp"
#include "support/bench_app.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using trelvin::testing::TestHome;

// The model count times the elements per model, 12 * 2000 = 24000, is what the federation
// benchmark reports as its size.
constexpr int kModels = 12;
constexpr int kElements = 2000;
constexpr int kTriangles = 1000000;

// The environment variable wins if it is set and not empty; otherwise the folder within the source
// tree is used.
fs::path release_dir() {
    const char* set = std::getenv("TRELVIN_CAD_ADDON_FIXTURE");
    return set != nullptr && *set != '\0' ? fs::path(set)
                                          : trelvin::testing::source_path(".deps/cad-addon-1");
}

// One IFC4 storey of `kElements` short walls in a grid, `dy` metres north.
std::string ifc_model(int index, double dy) {
    // The fixed entities take numbers up to #25, and the walls refer back to #7, #8, #9, #11 and
    // #22. Walls are numbered from 100, so the two ranges cannot meet; renumbering here means
    // changing the wall format below as well.
    std::string out =
        "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n"
        "FILE_NAME('m.ifc','2026-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;"
        "\n"
        "#1=IFCPROJECT('0BenchProject" +
        std::to_string(100000000 + index) +
        "',$,'Bench',$,$,$,$,(#10),#5);\n"
        "#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#3=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
        "#5=IFCUNITASSIGNMENT((#2,#3));\n#6=IFCCARTESIANPOINT((0.,0.,0.));\n#7=IFCDIRECTION((0.,0.,1.));\n"
        "#8=IFCDIRECTION((1.,0.,0.));\n#9=IFCAXIS2PLACEMENT3D(#6,#7,#8);\n"
        "#10=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#9,$);\n"
        "#11=IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#10,$,.MODEL_VIEW.,$);\n"
        "#20=IFCLOCALPLACEMENT($,#9);\n#21=IFCSITE('0BenchSite00000000000" +
        std::to_string(index % 10) +
        "',$,'Site',$,$,#20,$,$,.ELEMENT.,$,$,$,$,$);\n"
        "#22=IFCLOCALPLACEMENT(#20,#9);\n#23=IFCBUILDINGSTOREY('0BenchStorey000000000" +
        std::to_string(index % 10) +
        "',$,'Ground floor',$,$,#22,$,$,.ELEMENT.,0.);\n"
        "#24=IFCRELAGGREGATES('0BenchAggregates00000" +
        std::to_string(index % 10) +
        "',$,$,$,#1,(#21));\n"
        "#25=IFCRELAGGREGATES('0BenchAggregates10000" +
        std::to_string(index % 10) + "',$,$,$,#21,(#23));\n";
    std::string members;
    int id = 100;
    // Fifty walls to a row, 1.2 m apart: wall 123 is in column 23 of row 2, at x = 27.6 and y = dy
    // + 2.4. The 2000 walls fill 40 rows, the last at dy + 46.8.
    for (int e = 0; e < kElements; ++e) {
        const double x = (e % 50) * 1.2;
        const double y = dy + (e / 50) * 1.2;
        // Ten numbers per wall, taken in the order the entities are written: the first wall uses
        // 100 to 109 and is itself #109, the next is #119. After the last wall id is 20100, free
        // for the closing relation.
        const int p2 = id++, a2 = id++, prof = id++, solid = id++, rep = id++, pds = id++, p3 = id++,
                  a3 = id++, lp = id++, wall = id++;
        // snprintf cuts a longer text without failing, which would break the model, so the buffer
        // has to grow with the format. The wall's identifier is 8 digits of model and 14 of
        // element, giving the 22 characters of an IFC GUID.
        char buf[1024];
        std::snprintf(
            buf, sizeof buf,
            "#%d=IFCCARTESIANPOINT((0.5,0.));\n#%d=IFCAXIS2PLACEMENT2D(#%d,$);\n"
            "#%d=IFCRECTANGLEPROFILEDEF(.AREA.,$,#%d,1.,0.2);\n#%d=IFCEXTRUDEDAREASOLID(#%d,#9,#7,2.7);\n"
            "#%d=IFCSHAPEREPRESENTATION(#11,'Body','SweptSolid',(#%d));\n"
            "#%d=IFCPRODUCTDEFINITIONSHAPE($,$,(#%d));\n#%d=IFCCARTESIANPOINT((%.2f,%.2f,0.));\n"
            "#%d=IFCAXIS2PLACEMENT3D(#%d,#7,#8);\n#%d=IFCLOCALPLACEMENT(#22,#%d);\n"
            "#%d=IFCWALL('%08d%014d',$,'Wall %d',$,$,#%d,#%d,$,.STANDARD.);\n",
            p2, a2, p2, prof, a2, solid, prof, rep, solid, pds, rep, p3, x, y, a3, p3, lp, a3, wall, index, e,
            e, lp, pds);
        out += buf;
        // Gathers the wall numbers as "#109,#119" for the relation after the loop, which places
        // them all in storey #23.
        members += (members.empty() ? "#" : ",#") + std::to_string(wall);
    }
    out += "#" + std::to_string(id) + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('0BenchContained00000" +
           std::to_string(index % 10) + "',$,$,$,(" + members + "),#23);\nENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}

// A binary STL of `kTriangles` triangles: a wavy sheet, two per grid cell.
void write_stl(const fs::path& path) {
    // The layout is an 80-byte header, a 4-byte count and 50 bytes per triangle, so a million
    // triangles make 50,000,084 bytes. Numbers are written in the machine's byte order, and the
    // format wants little-endian.
    std::ofstream out(path, std::ios::binary);
    char header[80] = "bench sheet";
    out.write(header, 80);
    const std::uint32_t count = kTriangles;
    out.write(reinterpret_cast<const char*>(&count), 4);
    // 708 * 708 * 2 = 1,002,528 triangles fit the grid, just over the count. A kTriangles above
    // that would leave the file shorter than its header says, so side must grow with it.
    const int side = 709;  // 708 x 708 cells, two triangles each, cut at the count
    auto z = [](int i, int j) { return static_cast<float>(0.02 * std::sin(i * 0.05) * std::cos(j * 0.05)); };
    std::uint32_t written = 0;
    for (int i = 0; i + 1 < side && written < count; ++i)
        for (int j = 0; j + 1 < side && written < count; ++j)
            for (int t = 0; t < 2 && written < count; ++t, ++written) {
                // Twelve floats, the normal and then three corners, make 48 bytes. The 2-byte
                // attribute is written separately because a struct of both would be padded to 52
                // bytes.
                const float v[12] = {0,
                                     0,
                                     1,
                                     i * 0.01f,
                                     j * 0.01f,
                                     z(i, j),
                                     (i + 1) * 0.01f,
                                     (j + t) * 0.01f,
                                     z(i + 1, j + t),
                                     (i + t) * 0.01f,
                                     (j + 1) * 0.01f,
                                     z(i + t, j + 1)};
                out.write(reinterpret_cast<const char*>(v), sizeof v);
                const std::uint16_t attr = 0;
                out.write(reinterpret_cast<const char*>(&attr), 2);
            }
}

// Fills the test home with the add-on's files, the twelve models, the federation file that lists
// them by relative path, and the STL sheet.
void prepare(const TestHome& home) {
    const fs::path installed = trelvin::app::cad::cad_addon_version_dir();
    fs::create_directories(installed);
    // A release file that is absent is passed over here; run checks for web-ifc.wasm before it
    // gets this far.
    for (const auto& entry : trelvin::app::cad::CAD_ADDON_FILES)
        if (fs::exists(release_dir() / std::string(entry.name)))
            fs::copy_file(release_dir() / std::string(entry.name), installed / std::string(entry.name),
                          fs::copy_options::overwrite_existing);
    const fs::path folder = home.root() / "models";
    fs::create_directories(folder);
    json models = json::array();
    for (int i = 0; i < kModels; ++i) {
        // Each model is moved 50 m north of the one before. Rows reach 46.8 m, so the models stand
        // side by side without overlapping.
        std::ofstream(folder / ("model-" + std::to_string(i) + ".ifc")) << ifc_model(i, i * 50.0);
        models.push_back({{"discipline", i == 0 ? "Architecture" : "Part " + std::to_string(i)},
                          {"path", "model-" + std::to_string(i) + ".ifc"}});
    }
    std::ofstream(folder / "site.bim.json") << json{
        {"name", "Bench"},
        {"levels", {{{"name", "Ground floor"}, {"elevation", 0}}}},
        {"models", models}}.dump();
    write_stl(folder / "sheet.stl");
}

// Runs one request per iteration and reports its round trip.
void run(benchmark::State& state, const std::string& file, const json& views, int width, double size) {
    // Checked before the application is started, so a machine without the add-on files gets a
    // clear message at once.
    if (!fs::exists(release_dir() / "web-ifc.wasm")) {
        state.SkipWithError("no release files of the CAD add-on; run scripts/setup");
        return;
    }
    auto r = trelvin::testing::start_bench_app(state, prepare);
    if (!r) return;
    // The add-on is switched on through the same channel before any render is asked for, outside
    // the timed part. The value is the string "true", not a JSON boolean.
    auto set = r->app->request({{"op", "app_invoke"},
                                {"cmd", "app_setting"},
                                {"args", {{"key", "cadReview"}, {"value", "true"}}},
                                {"limit_ms", 20000}});
    if (!set || set->contains("error")) {
        state.SkipWithError("the add-on could not be switched on");
        return;
    }
    const std::string path = (r->home->root() / "models" / file).string();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto got = r->app->request(
            {{"op", "app_invoke"},
             {"cmd", "cad_render"},
             {"args", {{"path", path}, {"views", views}, {"hide", json::array()}, {"width", width}}},
             {"limit_ms", 120000}});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Fewer pictures than views counts as a failure, so a partial render is never reported as
        // a time. An absent images entry reads as null, whose size is 0, and fails the same way.
        if (!got || !got->contains("result") || (*got)["result"]["images"].size() != views.size()) {
            state.SkipWithError(("no pictures: " + (got ? got->dump().substr(0, 300) : got.error())).c_str());
            return;
        }
        // Both benchmarks use manual time, so this value is what the library reports; preparing
        // the files and starting the application stay out of it.
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["images"] = static_cast<double>(views.size());
        state.counters["size"] = size;
    }
}

// The last two views name the storey in lower case, while the models and the federation file write
// it "Ground floor"; renaming the level means changing these too.
void BM_TwelveModelFederationEightViewsAt2048(benchmark::State& state) {
    run(state, "site.bim.json",
        {"iso", "front", "back", "left", "right", "top", "cutaway:ground floor", "plan:ground floor"}, 2048,
        kModels * kElements);
}
BENCHMARK(BM_TwelveModelFederationEightViewsAt2048)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_MillionTriangleStlOneViewAt1024(benchmark::State& state) {
    // The braces make the view a JSON array of one string, the same shape as the eight views
    // above.
    run(state, "sheet.stl", {"iso"}, 1024, kTriangles);
}
BENCHMARK(BM_MillionTriangleStlOneViewAt1024)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
