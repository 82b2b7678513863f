/*
 * Connects the application's URI schemes to what answers them. Page and local file requests are
 * checked on the main thread, their slow part runs on a GLib worker through run_off_main, and the
 * answer is sent from the main thread again. The state of such a request sits in a shared job that
 * the worker fills and the closing step reads, one after the other, so it needs no lock.
 * register_app_schemes ties this to the App and gives the IPC and add-on schemes a 404 handler
 * where no real one exists.
 */
#include "shell/schemes.hpp"

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <optional>

#include "assets/csp.hpp"
#include "assets/local_file.hpp"
#include "assets/mime.hpp"
#include "assets/server.hpp"
#include "ipc/app_origin.hpp"
#include "shell/app.hpp"
#include "shell/file_stream.hpp"
#include "shell/ipc_scheme.hpp"
#include "util/fs.hpp"

namespace trelvin::shell {
namespace {

// `work` runs on GLib's worker threads, then `done` on the main thread.
struct OffMain {
    std::function<void()> work;
    std::function<void()> done;
};

// Call this on the main thread: GTask runs its callback in the main context that was the thread's
// default when the task was created.
void run_off_main(std::function<void()> work, std::function<void()> done) {
    auto* job = new OffMain{std::move(work), std::move(done)};
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            // Owning the job here frees both closures on the main thread, and with them the last
            // hold on what they captured, such as a WebKit request.
            std::unique_ptr<OffMain> job(static_cast<OffMain*>(data));
            job->done();
        },
        job);
    // No destroy function is given, since the callback above deletes the job and a second owner
    // would free it twice.
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        static_cast<OffMain*>(data)->work();
        // Returning a value is what schedules the callback. The value itself is not read.
        g_task_return_boolean(t, TRUE);
    });
    // The running task holds its own reference, so the creator's can go at once.
    g_object_unref(task);
}

bool readable_method(std::string_view method) { return method == "GET" || method == "HEAD"; }

// Decompressing a large script takes milliseconds: not on the main thread.
void serve_page(const desktop::AppContext& ctx, const std::string& csp, SchemeRequest request) {
    if (!readable_method(request.method())) {
        request.respond(405, "text/plain; charset=utf-8", {}, "method not allowed");
        return;
    }
    // std::function needs closures that can be copied, while a SchemeRequest can only be moved, so
    // both closures share one Job through a shared_ptr.
    struct Job {
        SchemeRequest request;
        std::string path;
        bool head;
        std::expected<desktop::AssetResponse, std::string> result = std::unexpected("");
    };
    auto job = std::make_shared<Job>(Job{std::move(request), {}, false});
    // Path and method are read here, before the worker starts, so that the worker touches only
    // plain data and never the WebKit request.
    job->path = std::string(job->request.path());
    job->head = job->request.method() == "HEAD";
    // The table is data of the program; the policy is copied, since a worker
    // may still run when the App goes away at exit.
    const desktop::AssetTable* assets = ctx.assets;
    run_off_main([job, assets,
                  csp] { job->result = desktop::serve_asset(*assets, csp, job->path, desktop::kAppOrigin); },
                 [job] {
                     if (!job->result) {
                         // The page sees a failed load here, not an HTTP status.
                         job->request.fail(job->result.error());
                         return;
                     }
                     auto& r = *job->result;
                     // HEAD gets the same status, type and headers as GET with an empty body.
                     job->request.respond(200, r.mime, r.headers,
                                          job->head ? std::string() : std::move(r.body));
                 });
}

// asset://localhost/<percent-encoded absolute path>, only for files in scope,
// streamed from disk; a Range header gets its part (206), so that a video
// element can seek.
void serve_local_file(const std::shared_ptr<desktop::AssetScope>& scope, SchemeRequest request) {
    // This is the preflight a browser sends before a cross-origin request with a Range header. It
    // has to come before the method check, which would answer OPTIONS with 405.
    if (request.method() == "OPTIONS") {
        const Headers allowed = {{"Access-Control-Allow-Origin", std::string(desktop::kAppOrigin)},
                                 {"Access-Control-Allow-Methods", "GET, HEAD"},
                                 {"Access-Control-Allow-Headers", "Range"}};
        request.respond(204, "text/plain; charset=utf-8", allowed, {});
        return;
    }
    if (!readable_method(request.method())) {
        request.respond(405, "text/plain; charset=utf-8", {}, "method not allowed");
        return;
    }
    // "/tmp/a%20b.png" becomes "/tmp/a b.png". A malformed escape or an encoded null byte gives
    // null, which goes on as an empty path.
    char* decoded = g_uri_unescape_string(std::string(request.path()).c_str(), nullptr);
    struct Job {
        explicit Job(SchemeRequest r) : request(std::move(r)) {}
        SchemeRequest request;
        std::string path, range;
        bool head = false;
        desktop::LocalFileAnswer answer;
    };
    auto job = std::make_shared<Job>(std::move(request));
    job->path = decoded != nullptr ? decoded : "";
    g_free(decoded);
    // An absent Range header arrives as an empty string.
    job->range = job->request.header("Range");
    job->head = job->request.method() == "HEAD";
    // The scope resolves links and the file is opened: not on the main thread.
    run_off_main(
        [job, scope] { job->answer = desktop::answer_local_file(*scope, job->path, job->range, job->head); },
        [job] {
            auto& a = job->answer;
            // Answers without an open file carry their body as text.
            if (!a.file) {
                job->request.respond(a.status, a.mime, a.headers, std::move(a.text));
                return;
            }
            // release() hands the open file to the stream, which must outlive this callback
            // because WebKit reads it while the page takes the body.
            auto stream = GRef<GInputStream>::adopt(file_range_stream(a.file.release(), a.length));
            job->request.respond_stream(a.status, a.mime, a.headers, stream.get(),
                                        static_cast<gint64>(a.length));
        });
}

// The allow-origin header lets the application's page read the 404 and its text from fetch(),
// which would otherwise only report a network error.
void not_served(SchemeRequest request) {
    const std::string message = std::string(request.uri()) + " is not served";
    request.respond(404, "text/plain; charset=utf-8",
                    {{"Access-Control-Allow-Origin", std::string(desktop::kAppOrigin)}}, message);
}

}  // namespace

void register_app_schemes(App& app, std::map<std::string, SchemeHandler> custom) {
    WebKitWebContext* context = app.web_context();
    // The policy is worked out once, with the media server's origin added if there is one. The
    // page handler keeps this copy, so later changes to the configuration do not reach it.
    std::string csp = app.context().config.security.csp;
    if (const MediaServer* media = app.media_server())
        csp = desktop::csp_with_source(csp, "media-src", media->origin());
    // The handlers hold the App by reference, so it must be alive whenever one of them is called.
    register_scheme(context, std::string(desktop::kAppScheme), [&app, csp](SchemeRequest request) {
        serve_page(app.context(), csp, std::move(request));
    });
    register_scheme(context, std::string(desktop::kAssetScheme), [&app](SchemeRequest request) {
        serve_local_file(app.asset_scope(), std::move(request));
    });
    // The assignment replaces an IPC entry the caller put into `custom`.
    if (app.ipc_handler() != nullptr)
        custom[std::string(desktop::kIpcScheme)] = [&app](SchemeRequest request) {
            serve_ipc(app, std::move(request));
        };
    // This runs after the IPC entry is set, so it fills only real gaps. With no IPC handler and an
    // empty `custom`, both schemes get not_served.
    for (auto scheme : {desktop::kIpcScheme, desktop::kCadaddonScheme}) {
        auto it = custom.find(std::string(scheme));
        if (it == custom.end()) custom.emplace(std::string(scheme), not_served);
    }
    for (auto& [scheme, handler] : custom) register_scheme(context, scheme, std::move(handler));
}

}  // namespace trelvin::shell
