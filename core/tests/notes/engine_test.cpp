/*
 * Drives the embedding engine from opening a model file to the vectors it returns, using small
 * models generated into a temporary folder for each case. Batches of token ids go through
 * embed_ids, and the rows that come back are compared with expected vectors delivered alongside
 * the model, or with another run of the same row. Broken libraries, files and ids must come back
 * as Config errors rather than end the process. Pooling is also checked alone on hand-computed
 * numbers, without a model.
 */
#include "notes/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/scoped_env.hpp"
#include "testing/stand_in_model.hpp"
#include "testing/temp_dir.hpp"
#include "util/fs.hpp"

namespace trelvin::notes {
namespace {

using testing::IdBatch;

float norm(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x * x;
    return std::sqrt(s);
}

// The ASSERT macros return only from this helper, so a mismatch fails the test but the caller
// carries on with its next statement. The size checks come first because the loops index both
// sides.
void expect_near(const std::vector<std::vector<float>>& got, const std::vector<std::vector<float>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < got.size(); ++r) {
        ASSERT_EQ(got[r].size(), kEmbeddingDimensions);
        ASSERT_EQ(want[r].size(), kEmbeddingDimensions);
        for (std::size_t d = 0; d < kEmbeddingDimensions; ++d)
            ASSERT_NEAR(got[r][d], want[r][d], 1e-6) << "row " << r << " dimension " << d;
        // An all-zero row cannot pass here, as its length is 0; such rows are compared directly in
        // the pooling test.
        EXPECT_NEAR(norm(got[r]), 1.0f, 1e-6);
    }
}

// Runs first in the program: once a test has opened the library, it stays
// open for the rest of the process.
TEST(EngineTest, AMissingLibraryIsALoadErrorAndTheProcessRunsOn) {
    testing::TempDir dir;
    auto model = testing::make_stand_in_model(dir.path() / "m.onnx", "plain");
    ASSERT_TRUE(model) << model.error().message();
    {
        // The override lives only in this inner block, so the second open_engine below runs
        // without it.
        testing::ScopedEnv env("TRELVIN_ONNXRUNTIME_LIBRARY", (dir.path() / "libonnxruntime.so.1").string());
        auto engine = open_engine(model->file);
        ASSERT_FALSE(engine);
        EXPECT_EQ(engine.error().kind(), CoreError::Kind::Config);
        EXPECT_NE(engine.error().message().find("the ONNX Runtime library could not be opened: "),
                  std::string::npos)
            << engine.error().message();
    }
    // The next try finds the real library.
    auto engine = open_engine(model->file);
    ASSERT_TRUE(engine) << engine.error().message();
}

TEST(EngineTest, VectorsEqualNumpysForEveryKindOfModel) {
    // Rows differ in length on purpose: in the first batch the longest has four ids, so {0, 2} is
    // two positions short. The second batch has a single row and nothing to fill.
    const std::vector<IdBatch> batches = {
        {{0, 5, 7, 2}, {0, 9, 2}, {0, 2}},
        {{0, 999, 3, 3, 3, 3, 3, 3, 3, 2}},
        {{0, 4, 2}, {0, 11, 12, 13, 14, 15, 2}},
    };
    for (const char* kind : {"plain", "token_types", "mixing"}) {
        SCOPED_TRACE(kind);
        testing::TempDir dir;
        auto model = testing::make_stand_in_model(dir.path() / "m.onnx", kind, batches);
        ASSERT_TRUE(model) << model.error().message();
        auto engine = open_engine(model->file);
        ASSERT_TRUE(engine) << engine.error().message();
        const bool typed = std::string(kind) == "token_types";
        EXPECT_EQ((*engine)->input_names().size(), typed ? 3u : 2u);
        for (std::size_t b = 0; b < batches.size(); ++b) {
            auto got = (*engine)->embed_ids(batches[b]);
            ASSERT_TRUE(got) << got.error().message();
            expect_near(*got, model->expected[b]);
        }
    }
}

TEST(EngineTest, PaddingChangesNothingEvenWhereTheModelMixesPositions) {
    testing::TempDir dir;
    auto model = testing::make_stand_in_model(dir.path() / "m.onnx", "mixing");
    ASSERT_TRUE(model) << model.error().message();
    auto engine = open_engine(model->file);
    ASSERT_TRUE(engine) << engine.error().message();
    auto alone = (*engine)->embed_ids({{0, 9, 2}});
    // The second row has eight ids, so {0, 9, 2} runs with five filler positions. In a model that
    // mixes positions, any filler that leaked through would shift its vector.
    auto padded = (*engine)->embed_ids({{0, 9, 2}, {0, 1, 1, 5, 6, 7, 8, 2}});
    ASSERT_TRUE(alone && padded);
    expect_near({(*padded)[0]}, *alone);
}

TEST(EngineTest, EngineFailuresAreConfigErrors) {
    testing::TempDir dir;
    ASSERT_TRUE(util::write_atomic_with_mode(dir.path() / "bad.onnx", "not a model", 0644));
    auto bad = open_engine(dir.path() / "bad.onnx");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), CoreError::Kind::Config);

    // With a vocabulary of 50 the valid ids are 0 to 49, so the 50 used below is the first one out
    // of range.
    auto model = testing::make_stand_in_model(dir.path() / "m.onnx", "plain", {}, 50);
    ASSERT_TRUE(model) << model.error().message();
    auto engine = open_engine(model->file);
    ASSERT_TRUE(engine) << engine.error().message();
    // An id past the model's vocabulary.
    auto run = (*engine)->embed_ids({{0, 50, 2}});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind(), CoreError::Kind::Config);
    EXPECT_FALSE(run.error().text().empty());
}

TEST(EngineTest, PoolingCountsOnlyMaskedTokensAndKeepsZerosZero) {
    // Two rows of two tokens, three dimensions.
    const std::vector<float> hidden = {3, 0, 4, 100, 100, 100,  // row 0: second token masked out
                                       0, 0, 0, 0,   0,   0};   // row 1: zeros
    const std::vector<std::int64_t> mask = {1, 0, 1, 1};
    // Row 0 keeps only (3, 0, 4), whose length is 5, giving (0.6, 0, 0.8). Were the masked token
    // counted, the mean would be (51.5, 50, 52).
    auto out = pool_and_normalise(hidden, mask, 2, 2, 3);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0][0], 0.6f);
    EXPECT_FLOAT_EQ(out[0][1], 0.0f);
    EXPECT_FLOAT_EQ(out[0][2], 0.8f);
    // A zero mean has length 0, and dividing by it would give NaN, which never equals 0.
    EXPECT_EQ(out[1], (std::vector<float>{0, 0, 0}));
    // With nothing masked in, the token count is the zero divisor instead.
    auto empty = pool_and_normalise(hidden, std::vector<std::int64_t>{0, 0, 0, 0}, 2, 2, 3);
    EXPECT_EQ(empty[0], (std::vector<float>{0, 0, 0}));
}

}  // namespace
}  // namespace trelvin::notes
