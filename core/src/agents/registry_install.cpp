/*
 * Turns a registry entry into a command that can be run. For npx and uvx, install_agent only
 * composes the command line; for a binary it goes through install_from_registry, which downloads
 * the archive into a hidden staging folder, compares its checksum, unpacks it and renames the
 * folder to its version. The command is then written to current.json. Disk work is passed to
 * run_blocking while the coroutines handle the network. Staging is shared between those steps, and
 * its destructor removes what an interrupted install leaves.
 */
#include "agents/registry_install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "agents/versions.hpp"
#include "agents/zip_unpack.hpp"
#include "error/try.hpp"
#include "json/member.hpp"
#include "process/fd.hpp"
#include "util/ascii.hpp"
#include "util/clock.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"

namespace trelvin::agents {

namespace fs = std::filesystem;

namespace {

CoreError malformed(std::string_view id) {
    return CoreError::provider(fmt::format("the ACP registry's entry for {} is malformed", id));
}

// Looks at whole pieces between slashes or backslashes, the last one included: "a/../b" is true,
// "a..b" is false.
bool has_parent_piece(std::string_view text) {
    while (true) {
        std::size_t cut = text.find_first_of("/\\");
        if (text.substr(0, cut) == "..") return true;
        if (cut == std::string_view::npos) return false;
        text.remove_prefix(cut + 1);
    }
}

// The id names the install folder, so it must be one plain folder name.
bool is_folder_name(std::string_view id) {
    // The length 3 is given because the set contains a NUL, at which a plain string literal would
    // end.
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Null stands in for a missing member, so that lookups can go on through it.
const json::ordered_json& member_or_null(const json::ordered_json& value, std::string_view key) {
    // The static null lives as long as the program, so returning a reference to it is valid. A
    // found member is a reference into value, which must outlive it.
    static const json::ordered_json null;
    const json::ordered_json* m = json::find_member(value, key);
    return m ? *m : null;
}

// A staging folder with archive.zip open in it. Whatever is left of the
// folder goes when the last holder lets go (an install that was abandoned
// half-way included); after the move into place nothing is left.
struct Staging {
    // Empty means that this object owns no folder, and remove() then deletes nothing.
    fs::path dir;
    process::UniqueFd archive;

    Staging() = default;
    // A copy would make two objects delete the same folder; sharing goes through shared_ptr
    // instead.
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() { remove(); }
    // May be called more than once: the first call closes the file, deletes the folder and clears
    // dir, so the destructor finds nothing to do. Errors while deleting are dropped.
    void remove() {
        archive.reset();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
        dir.clear();
    }
};

Result<std::shared_ptr<Staging>> open_staging(const fs::path& install_dir, std::string_view version) {
    auto since_epoch = util::now().time_since_epoch();
    // A clock set before 1970 gives 0 instead of a negative number in the folder name.
    long long ns = since_epoch.count() < 0 ? 0 : std::chrono::nanoseconds(since_epoch).count();
    auto staging = std::make_shared<Staging>();
    // Staging sits inside the install folder, so the later rename moves it only to a sibling name.
    // Process id and time keep parallel installs apart: version 1.2.0 in process 42 gives
    // .1.2.0-42- followed by the nanoseconds.
    fs::path dir = install_dir / fmt::format(".{}-{}-{}", version, ::getpid(), ns);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    // Set only once the folder exists. From here the destructor cleans up, also when opening the
    // archive fails just below.
    staging->dir = dir;
    // Opened for reading and writing, because the same descriptor takes the download and is later
    // handed to unpack_zip. O_CLOEXEC keeps it out of programs started meanwhile.
    staging->archive = process::UniqueFd(
        ::open((dir / "archive.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!staging->archive) return std::unexpected(CoreError::io_errno(errno));
    return staging;
}

Result<void> write_all(int fd, std::string_view bytes) {
    // write may take only part of the bytes, so the loop goes on with the rest. An interrupted
    // call is repeated, and a write of zero bytes counts as a failure because the loop would
    // otherwise never end.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(CoreError::io_errno(errno));
        if (n == 0) return std::unexpected(CoreError::io(IoError::other("failed to write whole buffer")));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// After the checksum matched: archive.zip leaves the folder (so an entry of
// that name cannot clash with it), the archive is unpacked from the open
// file, and the folder moves to its version name.
Result<void> unpack_and_place(Staging& staging, const fs::path& version_dir, std::string_view url,
                              std::string_view id) {
    // Removing the name does not remove the data: on Linux the file stays readable through the
    // open descriptor until that is closed.
    if (::unlink((staging.dir / "archive.zip").c_str()) != 0)
        return std::unexpected(CoreError::io_errno(errno));
    // The download left the file offset at the end, so it is set back to the start before
    // unpacking.
    if (::lseek(staging.archive.get(), 0, SEEK_SET) < 0) return std::unexpected(CoreError::io_errno(errno));
    auto unpacked = unpack_zip(staging.archive.get(), staging.dir);
    if (!unpacked)
        return std::unexpected(
            CoreError::provider(fmt::format("could not unpack {}: {}", url, unpacked.error())));
    // Closing the last descriptor of the unlinked archive lets the system free its space.
    staging.archive.reset();
    if (std::rename(staging.dir.c_str(), version_dir.c_str()) == 0) {
        // The folder now belongs to the finished install. With dir cleared, the later cleanup
        // leaves it alone.
        staging.dir.clear();
        return {};
    }
    // Another install of this version got there first: use its folder.
    std::error_code ec;
    // Here dir keeps its value, so the cleanup deletes this unneeded staging copy while the folder
    // already in place is used. symlink_status looks at the name itself, so even a link with no
    // target counts as present.
    if (fs::exists(fs::symlink_status(version_dir, ec))) return {};
    return std::unexpected(
        CoreError::provider(fmt::format("could not move {} into {}", id, version_dir.string())));
}

// The program path as the command names it, after checking that it is a
// file whose real place lies inside the version folder.
Result<std::string> program_inside(const fs::path& version_dir, std::string_view cmd, std::string_view id) {
    std::string program = version_dir.string() + "/" + std::string(cmd);
    std::error_code ec;
    // Both paths are resolved before they are compared, so a link in the unpacked tree that points
    // outside the version folder is noticed.
    fs::path real_dir = fs::canonical(version_dir, ec);
    if (ec) return std::unexpected(malformed(id));
    fs::path real_program = fs::canonical(program, ec);
    if (ec || !fs::is_regular_file(real_program, ec)) return std::unexpected(malformed(id));
    // Compares path pieces, not characters: /a/1.2 is no parent of /a/1.20/x, although the text
    // begins alike. The folder's pieces must all match and the program must have at least one
    // more.
    auto [d, p] = std::mismatch(real_dir.begin(), real_dir.end(), real_program.begin(), real_program.end());
    if (d != real_dir.end() || p == real_program.end()) return std::unexpected(malformed(id));
    // Returns the path as composed from the version folder and cmd, not the resolved one.
    return program;
}

// current.json gets the new command; the one it held moves to previous.json
// when the text changes.
Result<void> record_current(const fs::path& install_dir, const AdapterCommand& command) {
    // The text is made before any file is touched, so a command that cannot be written as text
    // leaves both records as they were.
    auto text = adapter_command_text(command);
    if (!text) return std::unexpected(CoreError::io(IoError::other(text.error().message())));
    const fs::path current = install_dir / kCurrentCommandFile;
    // Installing the same build again gives equal text and leaves previous.json alone, so it goes
    // on naming the last different command. With no readable current.json there is nothing to set
    // aside.
    if (auto old = util::read_file(current); old && *old != *text) {
        const fs::path previous = install_dir / kPreviousCommandFile;
        if (std::rename(current.c_str(), previous.c_str()) != 0)
            return std::unexpected(CoreError::io_errno(errno));
    }
    return util::write_atomic_with_mode(current, *text, 0666);
}

// What a binary install needs from an entry. Values come from binary_build, which has checked id,
// version and cmd before they are used in paths.
struct BinaryBuild {
    std::string version;
    std::string archive;
    std::string cmd;  // without leading "./"
    std::string sha256;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
};

Result<BinaryBuild> binary_build(const json::ordered_json& entry, std::string_view id) {
    // Any missing level becomes null and the lookups run on through it, so the single check below
    // covers a missing distribution, platform or member. The checksum is required as well: a build
    // without one is refused.
    const json::ordered_json& build =
        member_or_null(member_or_null(member_or_null(entry, "distribution"), "binary"), platform_key());
    auto archive = json::string_member(build, "archive");
    auto cmd = json::string_member(build, "cmd");
    auto sha256 = json::string_member(build, "sha256");
    auto version = json::string_member(entry, "version");
    if (!archive || !cmd || !sha256 || !version)
        return std::unexpected(
            CoreError::provider(fmt::format("{} has no build for {}", id, platform_key())));
    if (has_parent_piece(*version) || has_parent_piece(*cmd)) return std::unexpected(malformed(id));
    // Both become paths below the install folder: the version must be a
    // plain version and the program a relative path.
    if (!is_version(*version) || !is_folder_name(id)) return std::unexpected(malformed(id));
    std::string_view program = *cmd;
    while (program.starts_with("./")) program.remove_prefix(2);
    // Tested after the prefix is gone, since removing it can uncover a slash: "././bin/x" becomes
    // bin/x, but ".//x" becomes /x and is refused.
    if (program.empty() || program.starts_with('/')) return std::unexpected(malformed(id));
    return BinaryBuild{.version = std::move(*version),
                       .archive = std::move(*archive),
                       .cmd = std::string(program),
                       .sha256 = std::move(*sha256),
                       .args = string_list(member_or_null(build, "args")),
                       .env = string_map(member_or_null(build, "env"))};
}

// Download into a new staging folder, check, unpack, move into place. The
// staging folder is gone afterwards, whatever happened.
boost::asio::awaitable<Result<void>> download_build(async::Runtime& runtime, const BinaryBuild& build,
                                                    const fs::path& install_dir, const fs::path& version_dir,
                                                    const std::string& id, const RegistryOptions& options) {
    // The lambda owns copies of its values, so it does not depend on this coroutine's frame while
    // it runs elsewhere.
    auto open = [install_dir, version = build.version] { return open_staging(install_dir, version); };
    auto opened = co_await runtime.run_blocking(std::move(open));
    // If opening fails, the function returns here; open_staging has then already dropped its own
    // Staging and with it any folder it made.
    std::shared_ptr<Staging> staging = CO_TRY(std::move(opened));

    // Named before the co_await (see async/runtime.hpp).
    auto body = [&]() -> boost::asio::awaitable<Result<void>> {
        auto client = registry_client();
        auto response = co_await registry_get(*client, build.archive, options);
        if (!response)
            co_return std::unexpected(CoreError::provider(
                fmt::format("could not download {}: {}", build.archive, response.error().text())));
        util::Sha256 digest;
        std::uint64_t received = 0;
        // Chunks go to disk one at a time, so memory use does not grow with the archive. A chunk
        // result without a value marks the end of the body.
        for (;;) {
            auto chunk = co_await response->next_chunk();
            if (!chunk)
                co_return std::unexpected(CoreError::provider(
                    fmt::format("downloading {}: {}", build.archive, chunk.error().text())));
            if (!*chunk) break;
            // Counted before writing, so the chunk that passes the limit is never stored. The
            // count comes from the bytes received, not from a size the server announces.
            received += (*chunk)->size();
            if (received > options.max_archive_bytes)
                co_return std::unexpected(
                    CoreError::provider(fmt::format("{} is larger than the {} bytes an agent build may have",
                                                    build.archive, options.max_archive_bytes)));
            // The digest must take the bytes before the next step moves them out of the chunk.
            digest.update(**chunk);
            // Holding staging here keeps the descriptor open and the folder in place until the
            // write ends, even if the waiting coroutine is dropped.
            auto write = [staging, bytes = std::move(**chunk)] {
                return write_all(staging->archive.get(), bytes);
            };
            // Waiting for each write before asking for the next chunk keeps the bytes in order in
            // the file.
            auto written = co_await runtime.run_blocking(std::move(write));
            CO_TRY_VOID(std::move(written));
        }
        // Nothing has been unpacked before this point. Letter case is ignored, so a checksum in
        // capital hex digits matches too.
        if (!util::ascii_iequal(digest.hex(), build.sha256))
            co_return std::unexpected(
                CoreError::provider(fmt::format("{} does not match the registry's checksum", build.archive)));
        auto place = [staging, version_dir, url = build.archive, id] {
            return unpack_and_place(*staging, version_dir, url, id);
        };
        co_return co_await runtime.run_blocking(std::move(place));
    };
    // The result is kept instead of returned at once, so the cleanup below runs after failure and
    // success alike.
    auto fetched = co_await body();

    // Deleting a partly unpacked tree can take time, so it is done through run_blocking and not
    // left to the destructor.
    auto cleanup = [staging] { staging->remove(); };
    co_await runtime.run_blocking(std::move(cleanup));
    co_return fetched;
}

}  // namespace

boost::asio::awaitable<Result<AdapterCommand>> install_from_registry(async::Runtime& runtime, std::string id,
                                                                     RegistryOptions options) {
    // options is passed as a copy because the download further down needs it again.
    auto fetched = co_await fetch_registry(options);
    auto document = CO_TRY(std::move(fetched));
    auto entry = CO_TRY(registry_entry(document, id));
    auto build = CO_TRY(binary_build(entry, id));

    const fs::path install_dir = agent_install_dir(id);
    // download_build creates this name by renaming a folder that is already unpacked, so an
    // existing one is taken as complete and the download is skipped.
    const fs::path version_dir = install_dir / build.version;
    auto present = [version_dir] {
        std::error_code ec;
        return fs::exists(fs::symlink_status(version_dir, ec));
    };
    if (!co_await runtime.run_blocking(std::move(present))) {
        auto downloaded = co_await download_build(runtime, build, install_dir, version_dir, id, options);
        CO_TRY_VOID(std::move(downloaded));
    }

    // Runs for a folder that was already there as well, so the program is checked again and
    // current.json is written even when nothing was downloaded. build is moved in because it has
    // no later use.
    auto finish = [install_dir, version_dir, id, build = std::move(build)]() -> Result<AdapterCommand> {
        std::string program = TRY(program_inside(version_dir, build.cmd, id));
        AdapterCommand command{.program = std::move(program),
                               .args = build.args,
                               .env = {build.env.begin(), build.env.end()},
                               .installed = true};
        TRY_VOID(record_current(install_dir, command));
        return command;
    };
    co_return co_await runtime.run_blocking(std::move(finish));
}

boost::asio::awaitable<Result<RegistryInstall>> install_agent(async::Runtime& runtime, std::string label,
                                                              std::string id,
                                                              calls::BackgroundReporter report,
                                                              RegistryOptions options) {
    // The job is started before the first fetch, so failures of the fetch are reported under this
    // label too.
    calls::BackgroundJobRun job(label, std::move(report));

    // The lambda gathers all the early exits into one result, which is turned into a report in a
    // single place below. It captures by reference and is awaited in this same frame, so those
    // references stay valid.
    auto body = [&]() -> boost::asio::awaitable<Result<RegistryInstall>> {
        auto document = co_await fetch_registry(options);
        if (!document) co_return std::unexpected(std::move(document).error());
        auto entry = registry_entry(*document, id);
        if (!entry) co_return std::unexpected(std::move(entry).error());
        RegistryInstall out{
            .name = json::string_member(*entry, "name"), .program = {}, .args = {}, .env = {}};
        auto kind = distribution_kind(*entry);
        if (!kind)
            co_return std::unexpected(
                CoreError::provider(fmt::format("{} has no build for {}", id, platform_key())));
        if (*kind == "binary") {
            // install_from_registry fetches the document anew and looks the id up again. The name
            // comes from the first fetch, the installed build from the second.
            auto installed = co_await install_from_registry(runtime, id, options);
            auto command = CO_TRY(std::move(installed));
            out.program = std::move(command.program);
            out.args = std::move(command.args);
            out.env = {command.env.begin(), command.env.end()};
            co_return out;
        }
        // For npx and uvx nothing is downloaded here; the runner fetches the package when the
        // command is started.
        const json::ordered_json& way = member_or_null(member_or_null(*entry, "distribution"), *kind);
        // distribution_kind chose this way because it has a package member, so the empty fallback
        // is not expected to be used.
        std::string package = json::string_member(way, "package").value_or("");
        // A leading '-' would make the package an option of npx or uvx.
        if (package.starts_with('-')) co_return std::unexpected(malformed(id));
        out.program = *kind;
        if (*kind == "npx") out.args.emplace_back("-y");
        out.args.push_back(std::move(package));
        for (std::string& arg : string_list(member_or_null(way, "args"))) out.args.push_back(std::move(arg));
        out.env = string_map(member_or_null(way, "env"));
        co_return out;
    };
    auto installed = co_await body();

    // One of the two reports is made for the returned result, and the caller receives that same
    // result afterwards.
    if (installed)
        job.done();
    else
        job.failed(installed.error().message());
    co_return installed;
}

// True once record_current has set an older, different command aside. An error while looking
// counts as no previous install.
bool has_previous_install(std::string_view id) {
    std::error_code ec;
    return fs::exists(agent_install_dir(id) / kPreviousCommandFile, ec);
}

}  // namespace trelvin::agents
