/*
 * Downloads a model's files into a local folder and verifies them by SHA-256. fetch_model_files
 * drives one chain of coroutines to its end on the calling thread: fetch_missing walks the
 * source's table, download streams one file into a temporary, fetch_answer follows the redirects,
 * and a rename puts the finished file in place. check_model_files then hashes what is on disk.
 * Both halves share the manifest in the folder, and expected_digest picks the digest a file is
 * held to. Expected failures come back as config errors in a Result.
 */
#include "notes/model_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "error/try.hpp"
#include "http/client.hpp"
#include "http/web_url.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::notes {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kPublicHub = "https://huggingface.co";
// The weights are some 470 MB; nothing of the model comes near this.
constexpr std::uint64_t kMaxModelFileBytes = std::uint64_t{4} << 30;
// 1 MiB; a larger manifest fails to read and is set aside like a malformed one.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::chrono::seconds kConnectTimeout{30};
// Slower than this for a minute, and the transfer is given up.
constexpr http::LowSpeed kLowSpeed{4096, std::chrono::seconds(60)};
constexpr int kMaxRedirects = 10;

// Gives each temporary of this process its own number, so two downloads running at once do not
// pick the same name.
std::atomic<std::uint64_t> g_temp_counter{0};

using Digests = std::map<std::string, std::string>;

CoreError io_error(const fs::path& path, const CoreError& e) {
    return CoreError::config(fmt::format(
        "{}: {}", path.string(), e.kind() == CoreError::Kind::Io ? e.io_error().message() : e.text()));
}

// The error number is a parameter so that a caller can save errno before a clean-up call
// overwrites it.
CoreError os_error(const fs::path& path, int errnum) {
    return CoreError::config(fmt::format("{}: {}", path.string(), os_error_text(errnum)));
}

// The recorded digests; a manifest that cannot be read as one is set aside
// with a warning, and the files are recorded afresh.
Digests read_manifest(const fs::path& file) {
    Digests out;
    std::error_code ec;
    // No manifest is the normal first run and gives an empty map without a warning.
    if (!fs::exists(file, ec)) return out;
    auto text = util::read_regular_file(file, kMaxManifestBytes, util::FinalLink::Follow);
    // Parsing runs with exceptions off: malformed text gives a discarded value, which is no object
    // and fails the test below, as does the null value used when the read failed.
    nlohmann::json doc = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    bool valid = doc.is_object() && doc.contains("files") && doc["files"].is_object();
    if (valid) {
        for (auto& [name, digest] : doc["files"].items()) {
            if (!digest.is_string()) {
                valid = false;
                break;
            }
            out[name] = digest.get<std::string>();
        }
    }
    if (!valid) {
        // One bad entry voids the whole manifest: {"files": {"a": "12", "b": 5}} has already put a
        // into the map when b fails, so the map is emptied again.
        out.clear();
        auto aside = util::set_aside(file);
        std::fprintf(stderr, "warning: %s is not a model manifest; %s\n", file.c_str(),
                     aside ? ("set aside as " + aside->string()).c_str() : "left in place");
    }
    return out;
}

// Callers pass the map they read plus their additions, so entries for names outside the source's
// table survive a rewrite. read_manifest takes back only "files".
Result<void> write_manifest(const fs::path& file, const ModelSource& source, const Digests& digests) {
    nlohmann::ordered_json doc;
    doc["repository"] = source.repository;
    doc["revision"] = source.revision;
    doc["files"] = nlohmann::ordered_json::object();
    for (const auto& [name, digest] : digests) doc["files"][name] = digest;
    auto written = util::write_atomic_with_mode(file, doc.dump(2) + "\n", 0644);
    if (!written) return std::unexpected(io_error(file, written.error()));
    return {};
}

Result<std::string> file_digest(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type test
    // on the open descriptor then turns it away.
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(os_error(path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(path, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    util::Sha256 sha;
    // The file is hashed in pieces of at most 1 MiB, so the weights are never held in memory
    // whole.
    std::string buf(1 << 20, '\0');
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(path, errno));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Counts the bytes read instead of trusting st_size, so a file that grows meanwhile still
        // meets the limit. Exactly 4 GiB passes.
        if (total > kMaxModelFileBytes)
            return std::unexpected(CoreError::config(
                fmt::format("{}: larger than {} bytes", path.string(), kMaxModelFileBytes)));
        sha.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return sha.hex();
}

// The digest a file must have: the table's where it has one, else the
// manifest's; empty when neither knows it yet.
std::string expected_digest(const ModelFile& file, const Digests& manifest) {
    if (!file.known_sha256.empty()) return file.known_sha256;
    auto it = manifest.find(file.name);
    return it == manifest.end() ? std::string() : it->second;
}

CoreError mismatch(const fs::path& path, bool known) {
    return CoreError::config(fmt::format("{} does not match its {} digest and was removed", path.string(),
                                         known ? "known" : "recorded"));
}

// A finished download. The temporary now belongs to the caller, who must rename or unlink it.
struct Download {
    fs::path temp;
    std::string digest;
};

// The path goes out through temp because the caller needs it for the rename or the unlink. It lies
// in the target's own folder, since rename cannot cross file systems.
Result<util::UniqueFd> make_temp(const fs::path& target, fs::path& temp) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(os_error(target.parent_path(), ec.value()));
    {
        // The folder is opened only to clear old temporaries of this target; when it cannot be
        // opened, the clearing is skipped and the download goes on.
        util::UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) util::remove_dead_temporaries(dir.get(), target.filename().string());
    }
    for (int attempt = 0;; ++attempt) {
        // Process 4242 fetching onnx/model.onnx tries onnx/.model.onnx.tmp4242.0 first. O_EXCL
        // makes the open fail if that name exists, and the next number is tried, up to 64 times;
        // other errors end the loop at once.
        temp = target.parent_path() / fmt::format(".{}.tmp{}.{}", target.filename().string(), ::getpid(),
                                                  g_temp_counter.fetch_add(1));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return util::UniqueFd(fd);
        if (errno != EEXIST || attempt >= 64) return std::unexpected(os_error(temp, errno));
    }
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
    // write may take fewer bytes than it was given, so the view shrinks by what was taken until
    // nothing is left. A write of zero bytes becomes EIO, as retrying it could loop forever.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(os_error(path, n < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The file's size as the hub's answers give it: the hub names it on the
// redirect to its store (X-Linked-Size), the store in its Content-Length.
struct Fetched {
    http::Response response;
    // Empty when no answer on the way carried the header.
    std::optional<std::uint64_t> linked_size;
};

// The file's answer, following redirects by hand: each must lead to https,
// so a hub's file never comes from where anyone on the way could swap it.
asio::awaitable<Result<Fetched>> fetch_answer(http::Client& client, const std::string& url) {
    std::string at = url;
    std::optional<std::uint64_t> linked_size;
    for (int hop = 0;; ++hop) {
        http::Request request;
        request.url = at;
        request.connect_timeout = kConnectTimeout;
        request.low_speed = kLowSpeed;
        request.max_body = kMaxModelFileBytes;
        // The client must hand back the redirects themselves, or neither their size header nor
        // their target could be examined here.
        request.follow_redirects = false;
        auto sent = co_await client.send(std::move(request));
        if (!sent)
            co_return std::unexpected(
                CoreError::config(fmt::format("fetching {}: {}", url, sent.error().text())));
        http::Response response = std::move(*sent);
        // The first answer that names a size wins; later ones do not replace it.
        if (auto size = response.headers().get_length("x-linked-size"); size && !linked_size)
            linked_size = size;
        const long status = response.status();
        auto location = response.headers().get("location");
        // A 3xx answer without a Location also ends the loop; download then refuses it, as it
        // accepts only 200.
        if (status < 300 || status >= 400 || !location) co_return Fetched{std::move(response), linked_size};
        // hop is the number of redirects followed so far. With a limit of 10, hops 0 to 9 may lead
        // on, and a redirect in answer to the eleventh request is an error.
        if (hop >= kMaxRedirects)
            co_return std::unexpected(
                CoreError::config(fmt::format("fetching {}: more than {} redirects", url, kMaxRedirects)));
        auto target = http::redirect_target(at, *location);
        if (!target || !target->starts_with("https://"))
            co_return std::unexpected(CoreError::config(fmt::format(
                "fetching {}: a redirect to {} was not followed: only https is", url, *location)));
        at = std::move(*target);
    }
}

// One file into a temporary sibling of `target`, hashed as it arrives. The
// temporary is removed unless the download completes. A body whose end
// cannot be told from a cut (no length from anyone) is taken only when its
// digest is known beforehand.
asio::awaitable<Result<Download>> download(http::Client& client, std::string url, fs::path target,
                                           std::string name, bool digest_known, const ProgressFn& progress) {
    // url, target and name are held by value, so the coroutine's frame keeps them across
    // suspensions; client and progress are references that must outlive it.
    auto answered = co_await fetch_answer(client, url);
    auto fetched = CO_TRY(std::move(answered));
    http::Response response = std::move(fetched.response);
    if (response.status() != 200)
        co_return std::unexpected(
            CoreError::config(fmt::format("fetching {}: HTTP {}", url, response.status())));
    // The final answer's own length comes first; the size named on a redirect only fills in for a
    // missing one.
    const std::optional<std::uint64_t> length =
        response.content_length() ? response.content_length() : fetched.linked_size;
    if (!length && !digest_known)
        co_return std::unexpected(CoreError::config(fmt::format(
            "fetching {}: the hub gave no size and the file's digest is not known, so a cut transfer could "
            "not be told from a whole one",
            url)));
    const std::uint64_t total = length.value_or(0);

    Download out;
    // The temporary is made only now, so the refusals above leave nothing on disk.
    auto made = make_temp(target, out.temp);
    if (!made) co_return std::unexpected(made.error());
    util::UniqueFd fd = std::move(*made);
    // The error exits from here on go through fail, which unlinks the temporary. Its argument is
    // built before the call, so errno is read before unlink can change it.
    auto fail = [&](CoreError e) -> Result<Download> {
        ::unlink(out.temp.c_str());
        return std::unexpected(std::move(e));
    };
    util::Sha256 sha;
    std::uint64_t received = 0;
    // A first report with zero bytes lets the caller show the file before data arrives. The name
    // is a view into this coroutine's frame, so a callback that keeps it must copy it.
    if (progress) progress({name, 0, total});
    for (;;) {
        auto chunk = co_await response.next_chunk();
        if (!chunk)
            co_return fail(CoreError::config(fmt::format("fetching {}: {}", url, chunk.error().text())));
        // An empty chunk value marks the end of the body, as distinct from an error.
        if (!*chunk) break;
        auto wrote = write_all(fd.get(), **chunk, out.temp);
        if (!wrote) co_return fail(wrote.error());
        sha.update(**chunk);
        received += (*chunk)->size();
        if (progress) progress({name, received, total});
    }
    if (length && received != *length)
        co_return fail(CoreError::config(
            fmt::format("fetching {}: cut off after {} of {} bytes", url, received, *length)));
    // The data is flushed before the caller renames the file, so a crash should not leave the
    // final name on partly written contents. close is checked too, as it can report a late write
    // error; || stops at the call that failed, leaving its errno.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) co_return fail(os_error(out.temp, errno));
    out.digest = sha.hex();
    co_return out;
}

asio::awaitable<Result<void>> fetch_missing(http::Client& client, fs::path folder, const ModelSource& source,
                                            std::string hub, const ProgressFn& progress) {
    const fs::path manifest_file = folder / kManifestName;
    Digests manifest = read_manifest(manifest_file);
    bool recorded = false;
    for (const auto& file : source.files) {
        const fs::path target = folder / file.name;
        std::error_code ec;
        // Presence alone counts here; the contents are hashed later by check_model_files.
        if (fs::exists(target, ec)) continue;
        // For config.json of the E5 source, the part after the hub is
        // intfloat/multilingual-e5-small/resolve/main/config.json.
        auto url = fmt::format("{}/{}/resolve/{}/{}", hub, source.repository, source.revision, file.name);
        const std::string want = expected_digest(file, manifest);
        auto got = co_await download(client, url, target, file.name, !want.empty(), progress);
        if (!got) co_return std::unexpected(got.error());
        if (!want.empty() && got->digest != want) {
            ::unlink(got->temp.c_str());
            co_return std::unexpected(
                CoreError::config(fmt::format("{} from {} does not match its {} digest", file.name, url,
                                              file.known_sha256.empty() ? "recorded" : "known")));
        }
        // The digest is compared before this step, so a mismatching download never takes the final
        // name.
        if (::rename(got->temp.c_str(), target.c_str()) != 0) {
            // Saved first, because unlink may overwrite errno.
            int e = errno;
            ::unlink(got->temp.c_str());
            co_return std::unexpected(os_error(target, e));
        }
        if (want.empty()) {
            manifest[file.name] = got->digest;
            recorded = true;
        }
    }
    // Written once, after the last file. When a download fails earlier, the files already renamed
    // stay in place and a later run skips them.
    if (recorded) co_return write_manifest(manifest_file, source, manifest);
    co_return Result<void>{};
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be held across a
// whole fetch.
const ModelSource& e5_small_source() {
    // The revision is the repository's main line: the manifest holds the
    // files to what the first download brought.
    static const ModelSource source{
        "intfloat/multilingual-e5-small",
        "main",
        {
            {"config.json", ""},
            {"special_tokens_map.json", ""},
            {"tokenizer_config.json", ""},
            {"tokenizer.json", ""},
            {"onnx/model.onnx", ""},
        },
    };
    return source;
}

fs::path model_folder(const ModelSource& source) {
    std::string name = source.repository;
    // Each "/" becomes two characters, hence the step of 2: in "intfloat/multilingual-e5-small"
    // the slash at 8 is replaced and the search resumes at 10.
    for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 2))
        name.replace(at, 1, "--");
    return paths::data_dir() / "models" / name;
}

std::string model_hub_url() {
    std::string hub(kPublicHub);
    // A variable set to nothing counts as unset.
    if (const char* env = std::getenv("TRELVIN_MODEL_HUB"); env && *env) hub = env;
    while (!hub.empty() && hub.back() == '/') hub.pop_back();
    return hub;
}

// Stops at the first missing, unreadable or mismatching file, and digests newly noted before that
// are then not written.
Result<void> check_model_files(const fs::path& folder, const ModelSource& source) {
    const fs::path manifest_file = folder / kManifestName;
    Digests manifest = read_manifest(manifest_file);
    bool recorded = false;
    for (const auto& file : source.files) {
        const fs::path path = folder / file.name;
        std::error_code ec;
        if (!fs::exists(path, ec))
            return std::unexpected(CoreError::config(fmt::format("{} is missing", path.string())));
        const std::string digest = TRY(file_digest(path));
        const std::string want = expected_digest(file, manifest);
        // The manifest keeps its entry when the file is deleted, so a replacement is held to the
        // same digest.
        if (!want.empty() && digest != want) {
            ::unlink(path.c_str());
            return std::unexpected(mismatch(path, !file.known_sha256.empty()));
        }
        // The second test covers a file matched by the table's digest while the manifest has no
        // entry or another one. operator[] may insert an empty entry, which the next line fills.
        if (want.empty() || manifest[file.name] != digest) {
            manifest[file.name] = digest;
            recorded = true;
        }
    }
    if (recorded) return write_manifest(manifest_file, source, manifest);
    return {};
}

Result<void> fetch_model_files(const fs::path& folder, const ModelSource& source, const std::string& hub,
                               const ProgressFn& progress) {
    // The client's work runs on an io_context of this (blocking) thread's
    // own, which ends with the fetch.
    std::optional<Result<void>> outcome;
    // Declared outside the block, as the completion handler writes to both and they are read after
    // the io_context is gone.
    std::exception_ptr thrown;
    {
        asio::io_context io;
        {
            auto client = http::http_client();
            // fetch_missing keeps references to the client, source and progress; they stay valid
            // because io.run() below blocks until the work is done.
            asio::co_spawn(io, fetch_missing(*client, folder, source, hub, progress),
                           [&](std::exception_ptr e, Result<void> r) {
                               thrown = e;
                               if (!e) outcome = std::move(r);
                           });
            io.run();
        }
    }
    if (thrown) std::rethrow_exception(thrown);
    // Reached when run() returned without the handler having been called.
    if (!outcome) return std::unexpected(CoreError::config("the download did not finish"));
    TRY_VOID(std::move(*outcome));
    // Files that were already there were skipped by the download, so the whole set is checked now.
    return check_model_files(folder, source);
}

}  // namespace trelvin::notes
