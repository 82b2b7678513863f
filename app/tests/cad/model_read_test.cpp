// Reading a model file for the window: the path rules, the model-file test,
// the size limit and DWG drawings turned into DXF by stand-ins for
// LibreDWG's dwg2dxf.
#include "cad/model_read.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cad/tools.hpp"
#include "support/files_fixture.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::cad {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::spit;

// Each test puts files on disk, reads them through cad_read_model and compares the answer as text.
// Relative paths depend on the open tab, which the services reach through manager_; DWG files
// depend on the converter found on PATH at the time of the read.
class ModelRead : public testing::FolderTabTest {
protected:
    // Turns success and failure into one string, so a table can list contents and refusals side by
    // side.
    std::string read(const std::string& path) {
        auto bytes = run(cad_read_model(services_, path));
        if (!bytes) return "error: " + bytes.error();
        return std::string(bytes->begin(), bytes->end());
    }
    // PATH holding only the stand-in converter of that name, or none.
    ScopedEnv converter(const std::string& kind) {
        // The chosen folder comes first, so its dwg2dxf wins over one in the system folders behind
        // it. The caller must keep the returned object in a variable for as long as the changed
        // PATH is needed.
        return ScopedEnv("PATH", kind.empty() ? home_.root().string()
                                              : testing::source_path("testing/dwg2dxf/" + kind).string() +
                                                    ":/usr/bin:/bin");
    }

    CadServices services_{&runtime_, events_, manager_};
};

TEST_F(ModelRead, PathsAreTrimmedAndResolvedAndFailuresNameThePathAsSent) {
    open_tab();
    spit(root_ / "site.IFC", "ISO-10303-21;");
    spit(root_ / "part.stl", "solid");
    spit(home_.home() / "chair.obj", "v 0 0 0");
    // The file exists, so the refusal of "../outside.stl" comes from the path rule and not from a
    // missing file.
    spit(home_.root() / "outside.stl", "solid");
    spit(root_ / "plan.bin", "binary");
    // The two links show that the target's name decides: plan.ifc leads to a .bin file and is
    // refused, part-link.glb leads to an .stl file and is read.
    fs::create_symlink("plan.bin", root_ / "plan.ifc");
    fs::create_symlink("part.stl", root_ / "part-link.glb");
    const std::string site = (root_ / "site.IFC").string();
    struct Case {
        std::string path;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"  file://" + site + " \n", "ISO-10303-21;"},
        {site, "ISO-10303-21;"},
        {"part.stl", "solid"},
        {"./sub/../part.stl", "solid"},
        {"~/chair.obj", "v 0 0 0"},
        {"part-link.glb", "solid"},
        {" file:///nowhere/site.IFC ",
         "error:  file:///nowhere/site.IFC : No such file or directory (os error 2)"},
        {"plan.ifc", "error: plan.ifc is not a model file."},
        {"plan.bin", "error: plan.bin is not a model file."},
        {"../outside.stl", "error: config error: path escapes the working directory: ../outside.stl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(read(c.path), c.answer);
    }
}

TEST_F(ModelRead, ARelativePathNeedsATabFolder) {
    // No tab was opened in this test, so a relative path has nothing to start from; the absolute
    // one below still works.
    EXPECT_EQ(read("part.stl"), "error: No workspace folder is open.");
    spit(home_.root() / "abs.3mf", "3mf");
    EXPECT_EQ(read((home_.root() / "abs.3mf").string()), "3mf");
    // The model-file test applies to the name the link leads to.
    spit(home_.root() / "plan.bin", "binary");
    fs::create_symlink(home_.root() / "plan.bin", home_.root() / "plan.ifc");
    const std::string link = (home_.root() / "plan.ifc").string();
    EXPECT_EQ(read(link), "error: " + link + " is not a model file.");
}

TEST_F(ModelRead, TheSizeLimitIsInclusive) {
    const fs::path big = home_.root() / "big.stl";
    spit(big, "");
    // Growing the file this way fills it with zero bytes, so no content of that size has to be
    // built in memory first.
    fs::resize_file(big, kMaxModelBytes);
    auto bytes = run(cad_read_model(services_, big.string()));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), kMaxModelBytes);
    // Lets go of the first result before the next read, as it is as large as the limit.
    bytes = {};
    fs::resize_file(big, kMaxModelBytes + 1);
    EXPECT_EQ(read(big.string()), "error: " + big.string() + " is too big to show here.");
}

TEST_F(ModelRead, DwgDrawingsAreConvertedThroughDwg2dxf) {
    const fs::path drawing = home_.root() / "drawing.DWG";
    spit(drawing, "AC1032");
    // std::filesystem sees no extension in a name like ".dwg", so the file is returned
    // unconverted. It still passes the model-file test, as the table for is_model_file shows.
    const fs::path hidden = home_.root() / ".dwg";
    spit(hidden, "AC1032 as it is");
    struct Case {
        std::string converter;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"writes", "0\nSECTION\n999\ndrawing.DWG\n0\nEOF\n"},
        {"fails_with_dxf", "0\nSECTION\n0\nEOF\n"},
        {"complains", "error: dwg2dxf could not convert " + drawing.string() + ": ERROR 0x900 reading " +
                          drawing.string()},
        {"", "error: DWG needs LibreDWG's dwg2dxf. Install LibreDWG, or save the drawing as DXF."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.converter);
        // Holds the changed PATH until the end of this round, which covers both reads.
        auto path = converter(c.converter);
        EXPECT_EQ(read(drawing.string()), c.answer);
        EXPECT_EQ(read(hidden.string()), "AC1032 as it is") << "a name that only starts with a dot is no DWG";
        // Checked for every converter in the table, so the cleanup holds for failures as well as
        // for successes.
        EXPECT_TRUE(fs::is_empty(home_.tmp())) << "the private folder is removed";
    }
}

TEST_F(ModelRead, AConverterThatDoesNotFinishIsKilled) {
    const fs::path drawing = home_.root() / "slow.dwg";
    spit(drawing, "AC1032");
    auto path = converter("sleeps");
    // Has to be set before the read. The message repeats this number, and "seconds" stays plural
    // even for one.
    services_.dwg_limit = std::chrono::seconds(1);
    EXPECT_EQ(read(drawing.string()), "error: dwg2dxf did not finish within 1 seconds.");
    EXPECT_TRUE(fs::is_empty(home_.tmp()));
}

TEST(IsModelFile, NamesTheViewerReads) {
    // The ending decides, in any letter case, and folders in front do not matter. A .json file
    // counts only with .bim before it, and "stl" without a dot does not count. The byte 0xff
    // cannot occur in UTF-8: "\xff.stl" is refused despite its good ending.
    const std::vector<std::pair<std::string, bool>> cases{
        {"a.stl", true},         {"A.STL", true},      {"dir.ifc/model.Step", true},
        {"x.IGES", true},        {"m.3mf", true},      {"m.gltf", true},
        {"m.glb", true},         {"p.dxf", true},      {"p.dwg", true},
        {"p.stp", true},         {"p.igs", true},      {"m.obj", true},
        {"site.BIM.json", true}, {"site.json", false}, {"stl", false},
        {"a.stl.bak", false},    {".dwg", true},       {"a.", false},
        {"a.st\xff", false},     {"\xff.stl", false},
    };
    for (const auto& [name, model] : cases) EXPECT_EQ(is_model_file(name), model) << name;
}

}  // namespace
}  // namespace trelvin::app::cad
