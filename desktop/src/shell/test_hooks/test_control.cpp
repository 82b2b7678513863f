/*
 * Serves a Unix socket through which an outside process drives and inspects the running
 * application. install_test_control() binds the socket, and each client gets a Connection that
 * owns itself: it reads a line, dispatches it by op, and reads the next once the answer is
 * written. Ops that need the application's runtime run there as tasks, and those that wait for a
 * result post the answer back to the main thread. Heard payloads are shared by the connections of
 * one installed socket, while the list of invoked commands is one for the whole process; a mutex
 * guards each.
 */
#include "shell/test_hooks/test_control.hpp"

#include <cairo.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app_control/invoke.hpp"
#include "app_control/tool.hpp"
#include "ipc/router.hpp"
#include "json/written.hpp"
#include "platform/updater.hpp"
#include "shell/app.hpp"
#include "shell/test_hooks/dialog_ops.hpp"
#include "shell/test_hooks/menu_ops.hpp"
#include "shell/test_hooks/window_ops.hpp"
#include "state/app_state.hpp"

namespace trelvin::shell {
namespace {

using json = nlohmann::ordered_json;

// The explicit false matters: answer() adds "ok": true to a reply that has no "ok" of its own.
json failure(const std::string& message) { return {{"ok", false}, {"error", message}}; }

// What the C++ listeners of the "listen" op heard, for every connection.
struct Heard {
    std::mutex mutex;
    std::map<std::string, json> payloads;
};

// The commands the windows invoked, newest last.
struct Invoked {
    static constexpr std::size_t kKept = 4096;
    std::mutex mutex;
    std::deque<std::pair<std::string, std::string>> calls;
};

// Built on first use and kept for the process, so note_invoked() can record commands whether or
// not a control socket was installed.
Invoked& invoked() {
    static Invoked list;
    return list;
}

json invoked_calls() {
    auto& list = invoked();
    std::lock_guard lock(list.mutex);
    json out = json::array();
    for (const auto& [window, command] : list.calls)
        out.push_back({{"window", window}, {"command", command}});
    return out;
}

// Milliseconds since the Unix epoch, the same base as a page's Date.now(), so a receiver can
// subtract the two. Durations in this code use the steady clock instead, which clock adjustments
// don't move.
double wall_clock_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The parameters are taken by value because the coroutine's frame must own them: handle() returns,
// and its request is gone, perhaps before the task runs. The co_return alone makes this a
// coroutine, though it never waits.
boost::asio::awaitable<void> emit_once(desktop::AppHandle app, std::string to, std::string event,
                                       json payload) {
    // An empty label stands for every window, which is what bus_emit passes when "to" is left out.
    if (to.empty())
        app.emit_all(std::move(event), std::move(payload));
    else
        app.emit_to(std::move(to), std::move(event), std::move(payload));
    co_return;
}

boost::asio::awaitable<void> emit_ticks(desktop::AppHandle app, std::string event, int source, int count,
                                        std::chrono::milliseconds every) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Emits first and waits after, the last time included: with count 3 and every 16 ms, seq 0, 1
    // and 2 go out at about 0, 16 and 32 ms and the task ends near 48 ms. A count of 0 or less
    // emits nothing.
    for (int seq = 0; seq < count; ++seq) {
        app.emit_all(event, {{"source", source}, {"seq", seq}, {"sent_ms", wall_clock_ms()}});
        // The wait is counted from the end of the emit, so the time spent emitting adds to the
        // period.
        timer.expires_after(every);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

// Requests made at once, timed from the first one's start on the backend,
// where a tool call makes it, to the last answer.
struct InvokeBatch {
    std::mutex mutex;
    // Requests still unanswered; the completion that brings it to 0 sends the answer for the whole
    // batch.
    int left = 0;
    json first;
    // Empty until one of the batch's tasks begins to run, so time spent queued before that isn't
    // counted.
    std::optional<std::chrono::steady_clock::time_point> start;
};

// A request to the main page through the application's own channel.
// The request is for `tab`'s agent (nobody named when empty), as app
// control's are.
boost::asio::awaitable<json> app_invoke_once(std::shared_ptr<app::app_control::WindowRequests> requests,
                                             std::string cmd, json args, std::chrono::milliseconds limit,
                                             std::shared_ptr<InvokeBatch> batch,
                                             calls::CallContext requester) {
    {
        // Whichever task gets here first sets the start, and the rest leave it. The block ends
        // before the co_await because a std::mutex must be unlocked by the thread that locked it,
        // and a coroutine may resume on another one.
        std::lock_guard lock(batch->mutex);
        if (!batch->start) batch->start = std::chrono::steady_clock::now();
    }
    auto got = co_await requests->app_invoke(std::move(cmd), std::move(args), limit, std::move(requester));
    if (!got) co_return failure(got.error());
    co_return json{{"result", std::move(*got)}};
}

// One app_control tool call made as an agent in the tab `tab` makes it, timed
// from the tool's input to its answer text.
boost::asio::awaitable<json> app_control_once(std::shared_ptr<app::state::AppState> state, json input,
                                              std::string tab) {
    // `state` is a by-value shared_ptr, so the coroutine's frame keeps the application state alive
    // until the tool has answered.
    auto tool = app::app_control::make_app_control_tool(state->app_control);
    calls::CallContext context;
    context.tab_id = std::move(tab);
    context.origin = calls::Origin::Agent;
    const auto start = std::chrono::steady_clock::now();
    auto output = co_await tool->call(std::move(input), std::move(context));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A tool that reports an error still gives "ok": true, with "error": true beside its text.
    // Only a call that ends in an exception becomes a failed answer, in app_control().
    co_return json{{"text", std::move(output.text)}, {"error", output.is_error}, {"ms", ms}};
}

// One client connection: reads a request, answers it (perhaps later), then
// reads the next, so answers keep the order of the requests.
class Connection {
public:
    // The "incoming" signal only lends the connection, so a reference of our own keeps the socket
    // open after the handler returns. The data stream is newly created and already ours, so it is
    // adopted.
    Connection(App& app, std::shared_ptr<Heard> heard, GSocketConnection* connection)
        : app_(app),
          heard_(std::move(heard)),
          connection_(GRef<GSocketConnection>::share(connection)),
          input_(GRef<GDataInputStream>::adopt(
              g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))))) {}

    // Nobody keeps the pointer: the object deletes itself when a read finds the end of the stream
    // or an error, or when an answer can't be written.
    static void start(App& app, std::shared_ptr<Heard> heard, GSocketConnection* connection) {
        (new Connection(app, std::move(heard), connection))->read_next();
    }

private:
    // Called at the start and then only from answer(), so at most one read is pending. While a
    // request is being worked on there is none, and so a client that hangs up is noticed only when
    // the answer is written or the next read ends. The callbacks that capture a plain `this`
    // depend on that.
    void read_next() {
        g_data_input_stream_read_line_async(
            input_.get(), G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                auto* c = static_cast<Connection*>(self);
                gsize length = 0;
                char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                                  &length, nullptr);
                if (line == nullptr) {
                    delete c;  // end of stream or error
                    return;
                }
                // The length is passed because the line may hold null bytes; the newline itself is
                // already stripped.
                std::string text(line, length);
                g_free(line);
                c->handle(text);
            },
            this);
    }

    // Ends the current request and begins the next, so each path out of handle() has to reach it
    // exactly once: without it the connection stops reading, and a second call would start a
    // second read. It may delete the object.
    void answer(json reply) {
        if (!reply.contains("ok")) reply["ok"] = true;
        // An indent of -1 puts the whole reply on one line, and newlines inside strings are
        // escaped, so the final one is the only line break. Invalid UTF-8 is replaced instead of
        // making dump() throw.
        const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
        if (!g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr)) {
            delete this;
            return;
        }
        read_next();
    }

    // Falls back to the main window when the request names none; the result is null when no window
    // has the label.
    Window* window_of(const json& request) {
        return app_.window(request.value("window", std::string(desktop::kMainWindowLabel)));
    }

    // Ops are tried in a fixed order: those that need no window, then the three test_ops handlers,
    // then those that act on one window. The window is looked up before the last group, so an
    // unknown op that names a missing window is answered with "no such window" and not "unknown
    // op".
    void handle(const std::string& text) {
        json request;
        try {
            request = json::parse(text);
        } catch (const std::exception& e) {
            // A malformed line costs only its own request: the failure goes through answer(),
            // which reads on.
            answer(failure(std::string("bad request: ") + e.what()));
            return;
        }
        const std::string op = request.value("op", "");
        if (op == "ping") return answer(json::object());
        if (op == "windows") return answer({{"windows", windows()}});
        if (op == "listen") return listen(request.value("event", ""));
        if (op == "invoked") return answer({{"calls", invoked_calls()}});
        if (op == "heard") {
            // Listeners may add payloads meanwhile, so the lookup and the copy are made under the
            // lock. An event nobody listened to gives an empty array, not an error.
            std::lock_guard lock(heard_->mutex);
            auto it = heard_->payloads.find(request.value("event", ""));
            return answer({{"payloads", it == heard_->payloads.end() ? json::array() : it->second}});
        }
        if (op == "bus_emit") {
            // The answer says only that the task was spawned; the event may reach its listeners
            // later. A payload that is left out is sent as null.
            app_.handle().runtime().spawn(
                emit_once(app_.handle(), request.value("to", ""), request.value("event", ""),
                          request.contains("payload") ? request["payload"] : json()));
            return answer(json::object());
        }
        if (op == "emit_sources") {
            const auto every = std::chrono::milliseconds(request.value("every_ms", 16));
            // One task for each source, so their events interleave: 20 sources with a count of 60
            // make 1200 events, and seq is in order only within one source.
            for (int source = 0; source < request.value("sources", 1); ++source)
                app_.handle().runtime().spawn(emit_ticks(app_.handle(), request.value("event", ""), source,
                                                         request.value("count", 1), every));
            return answer(json::object());
        }
        if (op == "app_invoke") return app_invoke(request);
        if (op == "app_control") return app_control(request);
        if (op == "windowless_call") return windowless_call(request);
        if (op == "exit") {
            answer(json::object());
            app_.exit(request.value("code", 0));
            return;
        }
        // Each handler returns true when the op is its own, and then the answer comes through the
        // callback, at once or later. On false nothing has been answered and the next handler is
        // tried.
        if (test_ops::handle(app_, op, request, [this](json reply) { answer(std::move(reply)); })) return;
        if (test_ops::handle_window_op(app_, op, request, [this](json reply) { answer(std::move(reply)); }))
            return;
        if (test_ops::handle_menu_op(app_, op, request, [this](json reply) { answer(std::move(reply)); }))
            return;
        Window* w = window_of(request);
        if (w == nullptr) return answer(failure("no such window"));
        // The answer waits for the load, and this connection reads nothing until then. A client
        // that wants to do something else meanwhile needs a second connection.
        if (op == "wait_loaded") return w->when_loaded([this] { answer(json::object()); });
        if (op == "close") {
            w->request_close();
            return answer(json::object());
        }
        if (op == "emit") {
            // The page gets its payload as JSON text, hence the dump() and the literal "null" for
            // an event without one.
            for (const auto& e : request.value("events", json::array()))
                w->emit(e.value("event", ""),
                        e.contains("payload") ? e["payload"].dump() : std::string("null"));
            return answer(json::object());
        }
        if (op == "eval") return eval(w, request.value("body", ""));
        if (op == "snapshot") return snapshot(w, request.value("path", ""));
        answer(failure("unknown op " + op));
    }

    // `count` requests at once; answers once all are answered, with the
    // first one's answer and the milliseconds they took together.
    void app_invoke(const json& request) {
        // A missing state and a service of another concrete type both end as a null `control`, and
        // so in the same failure.
        auto state = app_.handle().state().get<app::state::AppState>();
        auto control =
            state
                ? std::dynamic_pointer_cast<app::app_control::AppControlService>(state->services->app_control)
                : nullptr;
        if (!control) return answer(failure("no window request channel"));
        const auto limit = std::chrono::milliseconds(request.value("limit_ms", 120000));
        // At least one request has to run, because the answer is sent by the last completion: a
        // count of 0 becomes 1, where an empty loop would never answer.
        const int count = std::clamp(request.value("count", 1), 1, 100000);
        auto batch = std::make_shared<InvokeBatch>();
        // Set before the first spawn, since completions may run on other threads while this loop
        // is still going. With count 3, they take it to 2, 1 and 0, and the third one answers.
        batch->left = count;
        for (int i = 0; i < count; ++i) {
            calls::CallContext requester;
            requester.tab_id = request.value("tab", "");
            auto task = app_invoke_once(control->requests(), request.value("cmd", ""),
                                        request.contains("args") ? request["args"] : json::object(), limit,
                                        batch, std::move(requester));
            // The answer is written on the main thread, where the socket lives.
            auto done = [this, batch, i, main = &app_.handle().main_thread()](std::exception_ptr e,
                                                                              json reply) {
                // A task that threw still counts down below, so one failure can't keep the batch
                // from being answered.
                if (e) reply = failure("the request ended early");
                std::lock_guard lock(batch->mutex);
                // Kept by index, not by time: the answer is that of the first request made, even
                // when another one finishes sooner.
                if (i == 0) batch->first = std::move(reply);
                if (--batch->left > 0) return;
                json out = std::move(batch->first);
                // If no task got as far as setting a start, the time is measured from now and
                // comes out close to 0.
                const auto start = batch->start.value_or(std::chrono::steady_clock::now());
                out["ms"] =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                        .count();
                main->post([this, out = std::move(out)]() mutable { answer(std::move(out)); });
            };
            boost::asio::co_spawn(app_.handle().runtime().executor(), std::move(task), std::move(done));
        }
    }

    void app_control(const json& request) {
        auto state = app_.handle().state().get<app::state::AppState>();
        if (!state) return answer(failure("no application state"));
        auto task = app_control_once(state, request.contains("input") ? request["input"] : json::object(),
                                     request.value("tab", ""));
        auto done = [this, main = &app_.handle().main_thread()](std::exception_ptr e, json reply) {
            if (e) reply = failure("the call ended early");
            main->post([this, reply = std::move(reply)]() mutable { answer(std::move(reply)); });
        };
        boost::asio::co_spawn(app_.handle().runtime().executor(), std::move(task), std::move(done));
    }

    // A local call that no window made, through the same permission check
    // and dispatcher as the pages' calls.
    void windowless_call(const json& request) {
        const desktop::CommandHandler* handler = app_.ipc_handler();
        if (handler == nullptr) return answer(failure("no IPC handler"));
        desktop::Invocation call;
        call.command = request.value("cmd", "");
        call.body.bytes = (request.contains("args") ? request["args"] : json::object()).dump();
        call.origin = desktop::CallOrigin::local();
        // The answer is written on the main thread, where the socket lives.
        call.responder =
            desktop::Responder([this, main = &app_.handle().main_thread()](desktop::CommandResult result) {
                json reply = result ? json{{"value", trelvin::json::expand_written(std::move(*result))}}
                                    : failure(result.error());
                main->post([this, reply = std::move(reply)]() mutable { answer(std::move(reply)); });
            });
        // Nothing is answered here: the responder does it when the result or the refusal arrives.
        desktop::route_ipc_call(app_.context().permissions, app_.handle(), *handler, std::move(call));
    }

    void listen(const std::string& event) {
        {
            // The entry is there before the listener is, and emplace() keeps what was already
            // recorded when an event is listened to again. The lock ends with the block, before
            // the registration, as the listener takes the same mutex.
            std::lock_guard lock(heard_->mutex);
            heard_->payloads.emplace(event, json::array());
        }
        // Captures the shared record and not `this`, because the listener can outlast the
        // connection that asked for it. Another connection can then read the payloads with
        // "heard".
        app_.handle().events().listen(event, [heard = heard_, event](const json& payload) {
            std::lock_guard lock(heard->mutex);
            heard->payloads[event].push_back(payload);
        });
        answer(json::object());
    }

    json windows() {
        json list = json::array();
        for (auto* w : app_.windows())
            list.push_back({{"label", w->label()},
                            {"title", gtk_window_get_title(w->gtk_window())},
                            {"visible", w->is_visible()},
                            {"loaded", w->page_loaded()}});
        return list;
    }

    // WebKit runs the body as an async function in the page and calls back when its promise
    // settles, so the body may await. The callback is a plain C function pointer, so the
    // connection travels as its user data.
    void eval(Window* w, const std::string& body) {
        webkit_web_view_call_async_javascript_function(
            w->web_view(), body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                auto* c = static_cast<Connection*>(self);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                // Null means that the script threw or couldn't be run; the message is copied out
                // before the error that owns it is freed.
                if (value == nullptr) {
                    const std::string message = error != nullptr ? error->message : "evaluation failed";
                    if (error != nullptr) g_error_free(error);
                    c->answer(failure(message));
                    return;
                }
                char* text = jsc_value_to_json(value, 0);
                // Parsing without exceptions keeps a throw from crossing WebKit's C code; bad text
                // gives a discarded value, answered as null. The body "return 1" gives the text
                // "1" and the answer 1, while a body that returns nothing has no JSON text and
                // also gives null.
                json parsed = text != nullptr ? json::parse(text, nullptr, false) : json();
                g_free(text);
                g_object_unref(value);
                c->answer({{"value", parsed.is_discarded() ? json() : parsed}});
            },
            this);
    }

    void snapshot(Window* w, const std::string& path) {
        if (path.empty()) return answer(failure("snapshot needs a path"));
        // Carries the path beside the connection, since the C callback gets just one pointer.
        struct Pending {
            Connection* connection;
            std::string path;
        };
        webkit_web_view_get_snapshot(
            w->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes ownership first, so the request's data is freed on each way out of the
                // callback.
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (surface == nullptr) {
                    const std::string message = error != nullptr ? error->message : "snapshot failed";
                    if (error != nullptr) g_error_free(error);
                    p->connection->answer(failure(message));
                    return;
                }
                const cairo_status_t status = cairo_surface_write_to_png(surface, p->path.c_str());
                // The reply is complete before the surface is destroyed, because the size is read
                // from the surface.
                const json reply = status == CAIRO_STATUS_SUCCESS
                                       ? json{{"width", cairo_image_surface_get_width(surface)},
                                              {"height", cairo_image_surface_get_height(surface)}}
                                       : failure(cairo_status_to_string(status));
                cairo_surface_destroy(surface);
                p->connection->answer(reply);
            },
            new Pending{this, path});
    }

    App& app_;
    std::shared_ptr<Heard> heard_;
    GRef<GSocketConnection> connection_;
    GRef<GDataInputStream> input_;
};

// The user data of the "incoming" signal, which hands every new connection the same App and the
// same record of heard payloads.
struct Control {
    App& app;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

// Returning TRUE tells the service that the connection is taken, so no further handler is called
// for it.
gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* control = static_cast<Control*>(data);
    Connection::start(control->app, control->heard, connection);
    return TRUE;
}

}  // namespace

void note_invoked(std::string_view window, std::string_view command) {
    auto& list = invoked();
    std::lock_guard lock(list.mutex);
    // Dropping the oldest call before adding one keeps the list at kKept entries: call 4097 pushes
    // out call 1.
    if (list.calls.size() == Invoked::kKept) list.calls.pop_front();
    list.calls.emplace_back(window, command);
}

// The order of the steps counts: a socket file left at the path would make the bind fail, so it is
// unlinked first, and the mode can be set only once the bind has created the new file. On failure
// the caller gets the step's name with the system's message.
std::expected<void, std::string> install_test_control(App& app, const std::filesystem::path& path) {
    // A test's release channel: a loopback host signing with its own key.
    if (auto updater = app.handle().state().get<desktop::Updater>())
        desktop::apply_test_updater_env(*updater);
    ::unlink(path.c_str());
    GError* error = nullptr;
    auto socket = GRef<GSocket>::adopt(
        g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error));
    // For steps that report through `error`: it copies the message and frees the error. chmod
    // reports through errno, so it builds its own text.
    auto fail = [&](const char* what) {
        std::string message =
            std::string(what) + ": " + (error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        return std::unexpected(std::move(message));
    };
    if (!socket) return fail("test control socket");
    auto address = GRef<GSocketAddress>::adopt(g_unix_socket_address_new(path.c_str()));
    if (!g_socket_bind(socket.get(), address.get(), FALSE, &error)) return fail("test control bind");
    // Before listen nobody can connect, so the mode is set before anyone could.
    if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(std::string("test control chmod failed"));
    if (!g_socket_listen(socket.get(), &error)) return fail("test control listen");

    GSocketService* service = g_socket_service_new();
    // The listener takes its own reference to the socket, so the local one may go when this
    // function returns.
    if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket.get(), nullptr, &error)) {
        g_object_unref(service);
        return fail("test control service");
    }
    // The service and its state live as long as the process: the App is never rebuilt.
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), new Control{app});
    g_socket_service_start(service);
    return {};
}

}  // namespace trelvin::shell
