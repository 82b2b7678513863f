// decode_png_data_url of a 5 MB PNG sent as a data URL, against coreutils'
// `base64 -d` of the same base64 text (the prefix is ours alone) read from a
// file and written to one. Goal: at most 1x base64's time (ratio). The
// decoded bytes are compared first; base64's time includes its start, which
// is also given alone (an empty input) so the ratio can be read both ways.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sharing/wrapped.hpp"
#include "support/timing.hpp"
#include "testing/png_file.hpp"
#include "util/base64.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::bench::median;
using trelvin::bench::seconds_of;

constexpr int kRuns = 15;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double base64_seconds(const fs::path& in, const fs::path& out) {
    const std::string command = "base64 -d '" + in.string() + "' > '" + out.string() + "'";
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(seconds_of([&] {
            if (std::system(command.c_str()) != 0) throw std::runtime_error("base64 -d failed");
        }));
    return median(runs);
}

}  // namespace

int main() {
    // Pixels that do not compress: 1200 x 1400 RGB is about 5 MB of PNG.
    const std::string png = trelvin::testing::png_file(1200, 1400);
    const std::string text = trelvin::util::base64_encode(png);
    const std::string payload = "data:image/png;base64," + text;

    const fs::path dir = fs::temp_directory_path() / ("wrapped-decode-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "text", std::ios::binary) << text;
    std::ofstream(dir / "empty", std::ios::binary);

    const double theirs = base64_seconds(dir / "text", dir / "out");
    const double start = base64_seconds(dir / "empty", dir / "empty.out");
    const std::string their_bytes = slurp(dir / "out");
    fs::remove_all(dir);

    auto ours = trelvin::app::sharing::decode_png_data_url(payload);
    if (!ours || *ours != png || their_bytes != png) {
        std::fprintf(stderr, "answers differ\n");
        return 1;
    }
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(seconds_of([&] {
            auto bytes = trelvin::app::sharing::decode_png_data_url(payload);
            if (!bytes) std::abort();
        }));
    const double mine = median(runs);
    std::printf("png %zu bytes, payload %zu bytes\n", png.size(), payload.size());
    std::printf("decode_png_data_url %.3f ms, base64 -d %.3f ms (its start alone %.3f ms), median of %d\n",
                mine * 1e3, theirs * 1e3, start * 1e3, kRuns);
    std::printf("ratio %.3fx (against base64 -d less its start %.3fx)\n", mine / theirs,
                mine / std::max(theirs - start, 1e-9));
    return 0;
}
