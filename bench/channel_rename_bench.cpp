// An agent renamed through a channel store of 20 channels of 500 messages
// (2 KB each) with 300 mention threads: the whole rewrite and save of
// channels.json (goal under 300 ms), against the same rename done with jq
// the way a person would (`jq … channels.json > new && mv new
// channels.json`). Both start from the same file, and their results are
// compared name by name before timing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "channels/renames.hpp"
#include "channels/store.hpp"
#include "process/output.hpp"
#include "support/channel_fill.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::channels;
using trelvin::app::sessions::TurnKind;

// Times the same rename on two copies of one store file, once through the loaded ChannelStore and
// once through a jq process. Filled writes the data, copies the file, does a first rename from bob
// to dave on each copy and throws if the names then differ. Both benchmarks share that one Filled,
// each with its own file and its own record of the current name, so they can run in either order
// and for any number of iterations.
constexpr int kChannels = 20;
constexpr int kMessages = 500;
constexpr int kThreads = 300;

// Every name in the store in one list, in store order.
std::vector<std::string> names_in(const ChannelData& data) {
    // The order matters: two stores are compared by these lists, so a name in the wrong place
    // counts as a difference. Message texts are not compared.
    std::vector<std::string> out;
    for (const Channel& c : data.channels) {
        out.insert(out.end(), c.members.begin(), c.members.end());
        for (const Turn& t : c.turns) out.push_back(t.who);
        for (const Wait& w : c.waiting) {
            out.push_back(w.to);
            out.push_back(w.from);
        }
    }
    for (const MentionThread& t : data.threads) {
        out.push_back(t.from);
        out.push_back(t.to);
    }
    return out;
}

// r swaps a name only when it equals the old one. Messages of kind "person" keep their author even
// if it matches, while waits and threads are renamed on both sides.
constexpr std::string_view kJqFilter = R"(def r: if . == $old then $new else . end;
.channels |= map(.members |= map(r)
  | .turns |= map(if .kind == "person" then . else .who |= r end)
  | .waiting |= map(.to |= r | .from |= r))
| .threads |= map(.from |= r | .to |= r))";

// The "sh" after the script becomes $0, so the file is $1, the names $2 and $3 and the filter $4.
// As parameters they need no shell quoting of their own. The && keeps the old file in place when
// jq fails, and the exit status then reports it.
bool jq_rename(const fs::path& file, const std::string& old_name, const std::string& new_name) {
    process::Command cmd{
        .program = "sh",
        .args = {"-c",
                 "jq --arg old \"$2\" --arg new \"$3\" \"$4\" \"$1\" > \"$1.new\" && mv \"$1.new\" \"$1\"",
                 "sh", file.string(), old_name, new_name, std::string(kJqFilter)},
        .env = process::Environment::current()};
    auto out = process::output(std::move(cmd));
    return out && out->status.success();
}

ChannelData read_file(const fs::path& file) {
    // The lambda returns by value, so the caller gets a copy that outlives the store loaded just
    // for this line.
    return load_channels(file)->with_data([](ChannelData& d) { return d; });
}

struct Filled {
    Filled() {
        dir = fs::temp_directory_path() / fmt::format("trelvin-rename-bench-{}", ::getpid());
        fs::create_directories(dir);
        ChannelData data = trelvin::bench::filled_channels(kChannels, kMessages, {"alice", "bob", "carol"},
                                                           {"bob", "carol"});
        for (Channel& channel : data.channels) {
            Wait wait;
            wait.tag = channel.id + "-9000";
            wait.to = "bob";
            wait.from = "you";
            wait.hops = 1;
            channel.waiting.push_back(wait);
        }
        // Bob is in all 300 threads: t = 0 gives m1 from bob to carol, t = 1 gives m2 from alice
        // to bob. Every thread therefore has one name to change.
        for (int t = 0; t < kThreads; ++t)
            data.threads.push_back({fmt::format("m{}", t + 1), t % 2 ? "alice" : "bob",
                                    t % 2 ? "bob" : "carol", "what now?", 1700000000 + t});
        data.seq = 10000;
        ChannelStore seed(dir / "channels.json", std::move(data));
        if (!seed.transact(Wake::No, [](ChannelData&) -> ChangeResult<bool> { return true; }))
            throw std::runtime_error("could not save");
        // Copied after the save and before any rename, so that both ways start from the same
        // bytes.
        fs::copy_file(dir / "channels.json", dir / "jq.json");
        store = load_channels(dir / "channels.json");

        // One rename each way from the same file gives the same names.
        if (!rename_in_channels(*store, "bob", "dave") || !jq_rename(dir / "jq.json", "bob", "dave"))
            throw std::runtime_error("a first rename failed");
        if (names_in(read_file(dir / "channels.json")) != names_in(read_file(dir / "jq.json")))
            throw std::runtime_error("the renames differ");
        current = "dave";
    }
    ~Filled() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The next name, back and forth.
    std::pair<std::string, std::string> next() {
        // Going back and forth gives each iteration real work; renaming bob twice in a row would
        // find no bob the second time. The first call returns dave to bob, as the constructor has
        // already made the opposite change.
        const std::string from = current;
        current = current == "dave" ? "bob" : "dave";
        return {from, current};
    }
    fs::path dir;
    std::shared_ptr<ChannelStore> store;
    std::string current;
    // Starts at dave because the constructor has renamed the jq file too. It is kept apart from
    // current since the two benchmarks may run different numbers of iterations.
    std::string jq_current = "dave";
};

// Built on the first call and removed at exit. The benchmarks call it before their timed loops, so
// the setup is not measured.
Filled& filled() {
    static Filled f;
    return f;
}

void BM_RenameInChannels(benchmark::State& state) {
    auto& f = filled();
    for (auto _ : state) {
        auto [from, to] = f.next();
        auto r = rename_in_channels(*f.store, from, to);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_RenameInChannels)->Unit(benchmark::kMillisecond);

void BM_RenameWithJq(benchmark::State& state) {
    auto& f = filled();
    for (auto _ : state) {
        const std::string from = f.jq_current;
        f.jq_current = from == "dave" ? "bob" : "dave";
        if (!jq_rename(f.dir / "jq.json", from, f.jq_current)) state.SkipWithError("jq failed");
    }
}
BENCHMARK(BM_RenameWithJq)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
