/*
 * Serves the files of the CAD add-on by crossing threads twice. The handler copies the path on
 * arrival, reads the file on the blocking pool, then posts the result back to the main thread,
 * where the request is answered. The request travels along in a shared pointer whose deleter also
 * returns to the main thread.
 */
#include "shell/cad_addon_scheme.hpp"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "cad/addon.hpp"

namespace trelvin::shell {

SchemeHandler cad_addon_scheme(desktop::AppHandle handle) {
    return [handle](SchemeRequest request) {
        std::string path(request.path());
        // A web request is answered, and let go, on the main thread only.
        auto release = [handle](SchemeRequest* r) {
            // The pool's copy of the pointer can be the last one to go, so the deletion is posted
            // when this runs elsewhere.
            if (handle.main_thread().is_current())
                delete r;
            else
                handle.main_thread().post([r] { delete r; });
        };
        std::shared_ptr<SchemeRequest> pending(new SchemeRequest(std::move(request)), release);
        boost::asio::post(handle.runtime().blocking_executor(), [handle, pending, path = std::move(path)] {
            app::cad::AddonFileResponse response;
            try {
                response = app::cad::serve_cad_addon_file(path);
            } catch (const std::exception& e) {
                // An exception becomes a 500 with its text as the body, so the page still gets an
                // answer.
                response = {500, "text/plain", {}, e.what()};
            }
            handle.main_thread().post([pending, r = std::move(response)]() mutable {
                pending->respond(r.status, r.content_type, r.headers, std::move(r.body));
            });
        });
    };
}

}  // namespace trelvin::shell
