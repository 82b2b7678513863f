// scrub_shared_text over a 64 KB text mixing every kind of value it takes
// out, with 300 local names, against /usr/bin/perl running the same
// thirteen steps (share_scrub/scrub.pl) in one process. Goal: at most 1x
// perl's time per text (ratio). Perl times its own runs, so its start is
// not counted; the cleaned texts and hit counts are compared first.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sharing/scrubber.hpp"
#include "support/timing.hpp"

namespace {

namespace fs = std::filesystem;
namespace sharing = trelvin::app::sharing;
using trelvin::bench::seconds_of;

constexpr int kRuns = 20;

std::vector<sharing::LocalIdentifier> make_names() {
    std::vector<sharing::LocalIdentifier> names;
    const char* kinds[] = {"connection", "database host", "database user", "database"};
    for (int i = 0; i < 298; ++i)
        names.push_back({"name" + std::to_string(i) + (i % 3 ? "-svc" : ".corp.example"), kinds[i % 4]});
    names.push_back({"alsmith", "user name"});
    names.push_back({"buildbox", "machine name"});
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.value.size() > b.value.size(); });
    return names;
}

std::string make_text() {
    const std::string lines[] = {
        "Deploy with token=abc123 and password: 'hunter2' then run --api-key s3cret --verbose\n",
        "curl -u al:pw https://example.com -H \"Authorization: Bearer abcDEF123456ghi\"\n",
        "connect postgres://app:pw@name12-svc:5432/orders; key AKIAABCDEFGHIJKLMNOP\n",
        "push with ghp_abcdefghijklmnopqrstuvwxyz0123 and ftp://u:p@files.example.com/x\n",
        "GIT_SHA=abc123def456ghi789jkl mail alsmith@example.com or git@github.com:o/r.git\n",
        "logs in /home/alsmith/work and /Users/bob/x, key ~/.ssh/id_ed25519, data /mnt/disk/a\n",
        "hosts 10.0.0.5 127.0.0.1 256.1.1.1 on buildbox as name7-svc for name40.corp.example\n",
        "plain prose about the build, the tests and the release notes, nothing to hide here.\n",
        "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----\n",
    };
    std::string text;
    for (std::size_t i = 0; text.size() < 65536; ++i) text += lines[i % std::size(lines)];
    return text;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path script = fs::path(argc > 1 ? argv[1] : BENCH_SOURCE_DIR) / "share_scrub" / "scrub.pl";
    const std::string home = "/home/alsmith";
    const std::string text = make_text();
    const auto names = make_names();

    const fs::path dir = fs::temp_directory_path() / ("share-scrub-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream(dir / "text", std::ios::binary) << text;
        std::ofstream list(dir / "names", std::ios::binary);
        for (const auto& n : names) list << n.kind << '\t' << n.value << '\n';
    }
    const std::string command = "/usr/bin/perl '" + script.string() + "' '" + (dir / "text").string() +
                                "' '" + (dir / "names").string() + "' '" + home + "' " +
                                std::to_string(kRuns) + " > '" + (dir / "out").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("perl failed");
    std::istringstream perl(slurp(dir / "out"));
    double perl_seconds = 0;
    std::size_t perl_hits = 0;
    perl >> perl_seconds >> perl_hits;
    perl.get();
    const std::string perl_text(std::istreambuf_iterator<char>(perl), {});
    fs::remove_all(dir);

    std::vector<sharing::ScrubHit> hits;
    const std::string ours = sharing::scrub_shared_text(text, home, names, hits);
    if (ours != perl_text || hits.size() != perl_hits) {
        std::fprintf(stderr, "answers differ: %zu hits here, %zu in perl\n", hits.size(), perl_hits);
        std::ofstream("/tmp/share-scrub-ours.txt") << ours;
        return 1;
    }
    // The mean of as many runs as perl's, as perl reports it.
    const double best = seconds_of([&] {
                            for (int i = 0; i < kRuns; ++i) {
                                std::vector<sharing::ScrubHit> h;
                                sharing::scrub_shared_text(text, home, names, h);
                            }
                        }) /
                        kRuns;
    const sharing::PreparedIdentifiers prepared(names);
    const double best_prepared = seconds_of([&] {
                                     for (int i = 0; i < kRuns; ++i) {
                                         std::vector<sharing::ScrubHit> h;
                                         sharing::scrub_shared_text(text, home, prepared, h);
                                     }
                                 }) /
                                 kRuns;
    std::printf("text %zu bytes, %zu names, %zu hits\n", text.size(), names.size(), hits.size());
    std::printf("scrub_shared_text %.3f ms, prepared names %.3f ms, perl %.3f ms (mean of %d)\n", best * 1e3,
                best_prepared * 1e3, perl_seconds * 1e3, kRuns);
    std::printf("ratio %.2fx (prepared %.2fx)\n", best / perl_seconds, best_prepared / perl_seconds);
    return 0;
}
