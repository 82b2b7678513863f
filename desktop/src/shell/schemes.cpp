#include "shell/schemes.hpp"

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assets/mime.hpp"
#include "assets/range.hpp"
#include "assets/server.hpp"
#include "ipc/app_origin.hpp"
#include "shell/app.hpp"
#include "shell/file_stream.hpp"
#include "shell/ipc_scheme.hpp"
#include "util/fs.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::shell {
namespace {

// `work` runs on GLib's worker threads, then `done` on the main thread.
struct OffMain {
    std::function<void()> work;
    std::function<void()> done;
};

void run_off_main(std::function<void()> work, std::function<void()> done) {
    auto* job = new OffMain{std::move(work), std::move(done)};
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            std::unique_ptr<OffMain> job(static_cast<OffMain*>(data));
            job->done();
        },
        job);
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        static_cast<OffMain*>(data)->work();
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

bool readable_method(std::string_view method) { return method == "GET" || method == "HEAD"; }

// Decompressing a large script takes milliseconds: not on the main thread.
void serve_page(const desktop::AppContext& ctx, SchemeRequest request) {
    if (!readable_method(request.method())) {
        request.respond(405, "text/plain; charset=utf-8", {}, "method not allowed");
        return;
    }
    struct Job {
        SchemeRequest request;
        std::string path;
        bool head;
        std::expected<desktop::AssetResponse, std::string> result = std::unexpected("");
    };
    auto job = std::make_shared<Job>(Job{std::move(request), {}, false});
    job->path = std::string(job->request.path());
    job->head = job->request.method() == "HEAD";
    // The table is data of the program; the policy is copied, since a worker
    // may still run when the App goes away at exit.
    const desktop::AssetTable* assets = ctx.assets;
    run_off_main(
        [job, assets, csp = ctx.config.security.csp] {
            job->result = desktop::serve_asset(*assets, csp, job->path, desktop::kAppOrigin);
        },
        [job] {
            if (!job->result) {
                job->request.fail(job->result.error());
                return;
            }
            auto& r = *job->result;
            job->request.respond(200, r.mime, r.headers, job->head ? std::string() : std::move(r.body));
        });
}

// asset://localhost/<percent-encoded absolute path>, only for files in scope,
// streamed from disk; a Range header gets its part (206), so that a video
// plays and seeks.
void serve_local_file(desktop::AssetScope& scope, SchemeRequest request) {
    const Headers cors = {{"Access-Control-Allow-Origin", std::string(desktop::kAppOrigin)},
                          {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};
    if (request.method() == "OPTIONS") {
        Headers allowed = cors;
        allowed.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
        allowed.emplace_back("Access-Control-Allow-Headers", "Range");
        request.respond(204, "text/plain; charset=utf-8", allowed, {});
        return;
    }
    if (!readable_method(request.method())) {
        request.respond(405, "text/plain; charset=utf-8", {}, "method not allowed");
        return;
    }
    char* decoded = g_uri_unescape_string(std::string(request.path()).c_str(), nullptr);
    const std::string path = decoded != nullptr ? decoded : "";
    g_free(decoded);
    auto file = scope.resolve(path);
    if (!file) {
        request.respond(403, "text/plain; charset=utf-8", {}, "asset not in scope: " + path);
        return;
    }
    struct Job {
        explicit Job(SchemeRequest r) : request(std::move(r)) {}
        SchemeRequest request;
        std::filesystem::path file;
        std::string range_header;
        bool head = false;
        util::UniqueFd fd{-1};
        std::uint64_t size = 0;
        desktop::ByteRange range{};
        std::string sniffed;  // the first bytes, for the media type
        std::string error;
    };
    auto job = std::make_shared<Job>(std::move(request));
    job->file = *std::move(file);
    job->range_header = job->request.header("Range");
    job->head = job->request.method() == "HEAD";
    run_off_main(
        [job] {
            // Without blocking: a FIFO put in the file's place never holds a worker.
            util::UniqueFd fd(::open(job->file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
            struct stat st {};
            if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
                job->error = job->file.string() + ": " + os_error_text(fd ? EINVAL : errno);
                return;
            }
            job->size = static_cast<std::uint64_t>(st.st_size);
            job->range = desktop::byte_range(job->range_header, job->size);
            std::string head(512, '\0');
            const ssize_t n = ::pread(fd.get(), head.data(), head.size(), 0);
            head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            job->sniffed = std::move(head);
            if (::lseek(fd.get(), static_cast<off_t>(job->range.start), SEEK_SET) < 0) {
                job->error = job->file.string() + ": " + os_error_text(errno);
                return;
            }
            job->fd = std::move(fd);
        },
        [job, cors] {
            if (!job->error.empty()) {
                job->request.respond(404, "text/plain; charset=utf-8", cors, job->error);
                return;
            }
            Headers headers = cors;
            headers.emplace_back("Accept-Ranges", "bytes");
            const std::string mime = desktop::mime_type(job->file.string(), job->sniffed);
            using Kind = desktop::ByteRange::Kind;
            if (job->range.kind == Kind::Unsatisfiable) {
                headers.emplace_back("Content-Range", desktop::content_range(job->range, job->size));
                job->request.respond(416, "text/plain; charset=utf-8", headers, {});
                return;
            }
            if (job->range.kind == Kind::Part)
                headers.emplace_back("Content-Range", desktop::content_range(job->range, job->size));
            headers.emplace_back("Content-Length", std::to_string(job->range.length));
            const unsigned status = job->range.kind == Kind::Part ? 206 : 200;
            const std::uint64_t length = job->head ? 0 : job->range.length;
            auto stream = GRef<GInputStream>::adopt(shell::file_range_stream(job->fd.release(), length));
            job->request.respond_stream(status, mime, headers, stream.get(), static_cast<gint64>(length));
        });
}

void not_served(SchemeRequest request) {
    const std::string message = std::string(request.uri()) + " is not served";
    request.respond(404, "text/plain; charset=utf-8",
                    {{"Access-Control-Allow-Origin", std::string(desktop::kAppOrigin)}}, message);
}

}  // namespace

void register_app_schemes(App& app, std::map<std::string, SchemeHandler> custom) {
    WebKitWebContext* context = app.web_context();
    register_scheme(context, std::string(desktop::kAppScheme),
                    [&app](SchemeRequest request) { serve_page(app.context(), std::move(request)); });
    register_scheme(context, std::string(desktop::kAssetScheme), [&app](SchemeRequest request) {
        serve_local_file(app.asset_scope(), std::move(request));
    });
    if (app.ipc_handler() != nullptr)
        custom[std::string(desktop::kIpcScheme)] = [&app](SchemeRequest request) {
            serve_ipc(app, std::move(request));
        };
    for (auto scheme : {desktop::kIpcScheme, desktop::kCadaddonScheme}) {
        auto it = custom.find(std::string(scheme));
        if (it == custom.end()) custom.emplace(std::string(scheme), not_served);
    }
    for (auto& [scheme, handler] : custom) register_scheme(context, scheme, std::move(handler));
}

}  // namespace trelvin::shell
