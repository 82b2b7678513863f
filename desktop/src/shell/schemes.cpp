#include "shell/schemes.hpp"

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <optional>

#include "assets/mime.hpp"
#include "assets/server.hpp"
#include "ipc/app_origin.hpp"
#include "shell/app.hpp"
#include "shell/ipc_scheme.hpp"
#include "util/fs.hpp"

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

// asset://localhost/<percent-encoded absolute path>, only for files in scope.
void serve_local_file(desktop::AssetScope& scope, SchemeRequest request) {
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
        SchemeRequest request;
        std::filesystem::path file;
        Result<std::string> bytes = std::unexpected(CoreError::io_errno(0));
    };
    auto job = std::make_shared<Job>(Job{std::move(request), *std::move(file)});
    run_off_main([job] { job->bytes = util::read_file(job->file); },
                 [job] {
                     if (!job->bytes) {
                         job->request.respond(404, "text/plain; charset=utf-8", {},
                                              job->bytes.error().message());
                         return;
                     }
                     const std::string mime = desktop::mime_type(job->file.string(), *job->bytes);
                     job->request.respond(200, mime,
                                          {{"Access-Control-Allow-Origin", std::string(desktop::kAppOrigin)}},
                                          std::move(*job->bytes));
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
