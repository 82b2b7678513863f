/*
 * Runs HTTP transfers on libcurl's socket interface. start hands a request to add, which builds an
 * Active, configures its easy handle and puts it in the multi handle. curl then names the sockets
 * and the timer it wants through on_socket and on_timer; when one fires, action lets curl go on,
 * and collect_done turns finished transfers into a result that remove writes to the TransferState.
 * Meanwhile on_header and on_body fill that state for the consumer. Active and Watch objects are
 * touched on the strand or in the destructor, so they need no lock of their own.
 */
#include "http/driver.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstring>

#include "http/test_routes.hpp"

namespace trelvin::http::detail {

namespace {

// A function-local static is initialised once even when several threads build drivers at the same
// time; the later ones wait until the first has finished.
void global_init() {
    static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)once;
}

// The result is a view into the caller's bytes and lives no longer than they do. A bare "\r\n"
// becomes empty, which is how on_header finds the end of a header block.
std::string_view trim_field(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<boost::asio::ip::address> address_of(const curl_sockaddr& a) {
    // The length is checked before the copy, so memcpy does not read past what curl filled in.
    if (a.family == AF_INET && a.addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in in;
        std::memcpy(&in, &a.addr, sizeof in);
        return boost::asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
    }
    if (a.family == AF_INET6 && a.addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &a.addr, sizeof in6);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
        return boost::asio::ip::address_v6(bytes, in6.sin6_scope_id);
    }
    return std::nullopt;
}

// A strand of the io_context itself, so that the driver's work does not queue
// behind the task that happened to create it.
boost::asio::strand<boost::asio::any_io_executor> own_strand(const boost::asio::any_io_executor& executor) {
    using IoExecutor = boost::asio::io_context::executor_type;
    // target yields null when the executor holds another type, so the known forms are tried in
    // turn and anything else is wrapped as it is.
    if (auto* strand = executor.target<boost::asio::strand<IoExecutor>>())
        return boost::asio::make_strand(boost::asio::any_io_executor(strand->get_inner_executor()));
    if (auto* io = executor.target<IoExecutor>())
        return boost::asio::make_strand(boost::asio::any_io_executor(*io));
    return boost::asio::make_strand(executor);
}

}  // namespace

// One transfer in the multi handle. Owns everything curl reads while it runs.
struct Driver::Active {
    Driver* driver = nullptr;
    std::shared_ptr<TransferState> state;
    Request request;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* connect_to = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::size_t received = 0;
    // Set by on_body before it stops the transfer, so that outcome can tell the cap from other
    // write errors.
    bool too_large = false;
    bool head_published = false;
    // The last address the policy turned down. It becomes the error only if curl finds no other
    // address to connect to.
    std::optional<std::string> refused_address;
    // Fields of the response whose header block is being received.
    Headers pending;

    // The easy handle goes first, because curl keeps pointers to both lists instead of copying
    // them. It must have left the multi handle by then; remove sees to that.
    ~Active() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
        curl_slist_free_all(connect_to);
    }

    // Reached from on_header, on_body and collect_done, whichever comes first; later calls do
    // nothing, since pending has been moved away. The status is fetched before locking because no
    // curl call is made under the state's mutex.
    void publish_head() {
        if (head_published) return;
        head_published = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        {
            std::lock_guard lock(state->mutex);
            state->status = status;
            state->headers = std::move(pending);
            state->head_ready = true;
        }
        state->wake.notify_all();
    }

    std::optional<Error> outcome(CURLcode code) const {
        // Checked before the code: curl reports the refused piece as a mere write error.
        if (too_large)
            return Error(ErrorKind::TooLarge,
                         fmt::format("the response body is larger than {} bytes", *request.max_body));
        if (code == CURLE_OK) return std::nullopt;
        // errbuf holds curl's detailed message if it wrote one; otherwise the general text for the
        // code is used.
        std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
        if (refused_address && code == CURLE_COULDNT_CONNECT)
            return Error(
                ErrorKind::AddressRefused,
                fmt::format("refused to connect to {}: the address is not allowed", *refused_address));
        if (code == CURLE_OPERATION_TIMEDOUT) return Error(ErrorKind::TimedOut, std::move(detail));
        return Error(ErrorKind::Transport, std::move(detail));
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* userp) {
        auto& a = *static_cast<Active*>(userp);
        std::size_t length = size * count;
        std::string_view line(data, length);
        if (a.head_published) return length;  // trailers
        // A status line opens a new block, so fields of an earlier answer are dropped. With
        // redirects followed, a 302 with a Location is collected but not published, and the next
        // "HTTP/" line clears it before the final 200 is read.
        if (line.starts_with("HTTP/")) {
            a.pending = Headers();
            return length;
        }
        if (trim_field(line).empty()) {
            long status = 0;
            curl_easy_getinfo(a.easy, CURLINFO_RESPONSE_CODE, &status);
            // Interim answers and redirects that curl follows are not the response.
            bool redirect =
                a.request.follow_redirects && status >= 300 && status < 400 && a.pending.contains("location");
            // A 100 fails the first test and stays unpublished. A 304 without a Location is no
            // redirect here and is published, as is a 302 when redirects are not followed.
            if (status >= 200 && !redirect) a.publish_head();
            return length;
        }
        if (line.front() == ' ' || line.front() == '\t') return length;  // obsolete line folding
        auto colon = line.find(':');
        // Ignored lines still return their full length; any other count would make curl fail the
        // transfer.
        if (colon == std::string_view::npos) return length;
        a.pending.add(std::string(line.substr(0, colon)), std::string(trim_field(line.substr(colon + 1))));
        return length;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userp) {
        auto& a = *static_cast<Active*>(userp);
        std::size_t length = size * count;
        // Tested before the piece is stored: with a cap of 100 and 90 bytes received, a piece of
        // 10 passes, while one of 20 ends the transfer and none of it is delivered.
        if (a.request.max_body && a.received + length > *a.request.max_body) {
            a.too_large = true;
            return 0;  // ends the transfer with a write error
        }
        a.publish_head();
        {
            std::lock_guard lock(a.state->mutex);
            // The test looks at what is already held, so the buffer may pass the mark by one
            // piece: at 262,000 bytes a piece of 16,384 is still taken, and the next one pauses
            // the transfer until resume.
            if (a.state->buffered >= TransferState::kHighWater) {
                a.state->paused = true;
                return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes and offers them again
            }
            a.state->chunks.emplace_back(data, length);
            a.state->buffered += length;
        }
        // Counted only once the piece is accepted. Bytes refused by a pause come again and would
        // otherwise count twice against the cap.
        a.received += length;
        a.state->wake.notify_all();
        return length;
    }

    // Runs when curl is about to open a connection, with the address already resolved, so a
    // redirect to a new host is checked as well. A connection reused from the pool opens no socket
    // and does not come here. With a policy set, an address that is neither IPv4 nor IPv6 is
    // refused.
    static curl_socket_t on_open_socket(void* userp, curlsocktype purpose, curl_sockaddr* address) {
        auto& a = *static_cast<Active*>(userp);
        const auto& policy = a.driver->options_->address_policy;
        if (purpose == CURLSOCKTYPE_IPCXN && policy) {
            auto ip = address_of(*address);
            if (!ip || !policy(*ip)) {
                a.refused_address = ip ? ip->to_string() : std::string("an address of an unknown family");
                return CURL_SOCKET_BAD;
            }
        }
        // Close-on-exec, so that child processes never hold a connection open.
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* userp) {
        static_cast<const ExtraCa*>(userp)->add_to(ssl_ctx);
        return CURLE_OK;
    }

    // Sets every option; false with a reason when curl refuses one.
    std::optional<std::string> configure(const ClientOptions& options) {
        // curl_easy_setopt is variadic and converts nothing, so the value must already have the
        // exact type the option reads; hence the long and curl_off_t casts below.
        auto set = [&](CURLoption option, auto value) {
            CURLcode code = curl_easy_setopt(easy, option, value);
            return code == CURLE_OK ? std::optional<std::string>()
                                    : std::optional<std::string>(curl_easy_strerror(code));
        };
        std::optional<std::string> failed;
        // Keeps the first reason; the remaining options are still set, but add discards the
        // transfer.
        auto check = [&](std::optional<std::string> why) {
            if (!failed && why) failed = std::move(why);
        };
        // Lets collect_done get from a finished easy handle back to its Active.
        check(set(CURLOPT_PRIVATE, static_cast<void*>(this)));
        check(set(CURLOPT_ERRORBUFFER, errbuf));
        // Keeps curl from using signals for time-outs, which do not mix with several threads.
        check(set(CURLOPT_NOSIGNAL, 1L));
        check(set(CURLOPT_URL, request.url.c_str()));
        check(set(CURLOPT_PROTOCOLS_STR, "http,https"));
        check(set(CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str()));
        check(set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L));
        check(set(CURLOPT_MAXREDIRS, 10L));
        // Otherwise a proxy's "200" answer to CONNECT would reach on_header and be published as
        // the response.
        check(set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
        if (!options.user_agent.empty()) check(set(CURLOPT_USERAGENT, options.user_agent.c_str()));
        if (options.ignore_environment_proxy) check(set(CURLOPT_PROXY, static_cast<const char*>("")));

        // An empty POST counts as having a body, so that its size of 0 is set explicitly.
        bool has_body = !request.body.empty() || request.method == "POST";
        if (request.method == "GET") {
            check(set(CURLOPT_HTTPGET, 1L));
        } else if (request.method == "HEAD") {
            check(set(CURLOPT_NOBODY, 1L));
        } else {
            // POSTFIELDS below turns the request into a POST, so other methods put their own name
            // over it. A DELETE without a body gets just the name.
            if (request.method != "POST") check(set(CURLOPT_CUSTOMREQUEST, request.method.c_str()));
            if (has_body) {
                check(set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
                // curl does not copy the body; it reads it from request, which lives as long as
                // this Active. The size is given apart, so NUL bytes in the body are sent too.
                check(set(CURLOPT_POSTFIELDS, request.body.data()));
            }
        }

        for (const Header& field : request.headers.fields()) {
            // curl takes "Name:" as an order to leave the header out; "Name;" sends it with an
            // empty value.
            std::string line = field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
            header_list = curl_slist_append(header_list, line.c_str());
        }
        if (has_body) {
            // curl would otherwise add a form content type and wait for "100 Continue".
            if (!request.headers.contains("content-type"))
                header_list = curl_slist_append(header_list, "Content-Type:");
            header_list = curl_slist_append(header_list, "Expect:");
        }
        if (header_list) check(set(CURLOPT_HTTPHEADER, header_list));

        if (request.connect_timeout)
            check(set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count())));
        if (request.timeout) check(set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count())));
        if (request.low_speed) {
            // A transfer slower than this limit for the whole of the given time ends with
            // CURLE_OPERATION_TIMEDOUT, which outcome reports as TimedOut.
            check(set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed->bytes_per_second)));
            check(set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->time.count())));
        }

        check(set(CURLOPT_HEADERFUNCTION, &Active::on_header));
        check(set(CURLOPT_HEADERDATA, static_cast<void*>(this)));
        check(set(CURLOPT_WRITEFUNCTION, &Active::on_body));
        check(set(CURLOPT_WRITEDATA, static_cast<void*>(this)));
        check(set(CURLOPT_OPENSOCKETFUNCTION, &Active::on_open_socket));
        check(set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(this)));
        for (const std::string& line : test_route_lines())
            connect_to = curl_slist_append(connect_to, line.c_str());
        if (connect_to) check(set(CURLOPT_CONNECT_TO, connect_to));
        if (options.extra_ca) {
            check(set(CURLOPT_SSL_CTX_FUNCTION, &Active::on_ssl_ctx));
            // The const is cast away only to pass through curl's void pointer; on_ssl_ctx restores
            // it. The driver's options_ keeps the object alive.
            check(set(CURLOPT_SSL_CTX_DATA,
                      const_cast<void*>(static_cast<const void*>(options.extra_ca.get()))));
        }
        return failed;
    }
};

// A socket curl asked us to watch.
struct Driver::Watch {
    Watch(const boost::asio::strand<boost::asio::any_io_executor>& strand, int fd, std::uint64_t id)
        : descriptor(strand), fd(fd), id(id) {}
    boost::asio::posix::stream_descriptor descriptor;
    int fd;
    // Tells apart two watches of the same descriptor number, which the system reuses after a
    // close.
    std::uint64_t id;
    // want_read and want_write are what curl last asked for; reading and writing say whether a
    // wait is pending.
    bool want_read = false;
    bool want_write = false;
    bool reading = false;
    bool writing = false;
};

// timer_ is built on strand_, so strand_ must stay declared before it. curl gets a raw pointer to
// the driver, which holds because the destructor cleans up the multi handle.
Driver::Driver(boost::asio::any_io_executor executor, std::shared_ptr<const ClientOptions> options)
    : executor_(executor), strand_(own_strand(executor)), options_(std::move(options)), timer_(strand_) {
    global_init();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, static_cast<void*>(this));
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, static_cast<void*>(this));
}

Driver::~Driver() {
    // Nothing of ours runs on the strand now: every handler holds the driver
    // while it runs. Unwatch first so that curl closing sockets finds no one.
    closing_ = true;
    for (auto& [fd, watch] : watches_) watch->descriptor.release();
    watches_.clear();
    // remove erases the entry it is given, so the loop ends, and consumers still waiting are woken
    // with an error. The easy handles must be gone before the multi handle is cleaned up.
    while (!active_.empty())
        remove(active_.begin()->first, Error(ErrorKind::Cancelled, "the client was dropped"));
    curl_multi_cleanup(multi_);
}

boost::asio::execution_context& Driver::context() const {
    return boost::asio::query(executor_, boost::asio::execution::context);
}

void Driver::start(std::shared_ptr<TransferState> state, Request request) {
    auto job = [self = shared_from_this(), state = std::move(state), request = std::move(request)]() mutable {
        self->add(std::move(state), std::move(request));
    };
    boost::asio::dispatch(strand_, std::move(job));
}

// Posted, so no curl work happens inside the caller. If the transfer ends first, remove finds no
// entry and its result stands.
void Driver::abort(std::shared_ptr<TransferState> state) {
    auto job = [self = shared_from_this(), state = std::move(state)] {
        self->remove(state.get(), Error(ErrorKind::Cancelled, "the request was cancelled"));
    };
    boost::asio::post(strand_, std::move(job));
}

// The caller must not hold the state's mutex: dispatch may run the job at once, and curl may then
// offer the kept bytes to on_body, which locks it. A transfer that has ended is skipped.
void Driver::resume(std::shared_ptr<TransferState> state) {
    auto job = [self = shared_from_this(), state = std::move(state)] {
        auto it = self->active_.find(state.get());
        if (it != self->active_.end()) curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
    };
    boost::asio::dispatch(strand_, std::move(job));
}

void Driver::add(std::shared_ptr<TransferState> state, Request request) {
    auto active = std::make_unique<Active>();
    active->driver = this;
    active->state = state;
    active->request = std::move(request);
    active->easy = curl_easy_init();
    std::optional<std::string> failed;
    if (!active->easy) failed = "could not start a transfer";
    if (!failed) failed = active->configure(*options_);
    if (!failed) {
        CURLMcode code = curl_multi_add_handle(multi_, active->easy);
        if (code != CURLM_OK) failed = curl_multi_strerror(code);
    }
    // The Active was not stored, so its destructor frees the easy handle and lists on return; the
    // consumer learns of the failure from the state alone.
    if (failed) {
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->error = Error(ErrorKind::InvalidRequest, std::move(*failed));
        }
        state->wake.notify_all();
        return;
    }
    // Stored before action runs, since a transfer that fails at once is looked up by this key in
    // remove. The raw key stays valid because the Active shares ownership of the state.
    active_.emplace(state.get(), std::move(active));
    // Outside curl's callbacks here, so the transfer starts now rather than
    // one timer turn later.
    action(CURL_SOCKET_TIMEOUT, 0);
}

// Takes the entry out of the map first, so a second call for the same transfer does nothing and
// done is set once. The Active, and with it the easy handle, is destroyed on return, after leaving
// the multi handle.
void Driver::remove(TransferState* key, std::optional<Error> error) {
    auto it = active_.find(key);
    if (it == active_.end()) return;
    std::unique_ptr<Active> active = std::move(it->second);
    active_.erase(it);
    // An unfinished transfer's connection is closed here, not returned to the pool.
    curl_multi_remove_handle(multi_, active->easy);
    std::shared_ptr<TransferState> state = active->state;
    {
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->error = std::move(error);
    }
    state->wake.notify_all();
}

void Driver::action(int socket, int flags) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, flags, &running);
    collect_done();
}

void Driver::collect_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Copied now, because the message is no longer valid once remove has taken the handle out.
        CURLcode code = message->data.result;
        void* data = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &data);
        auto* active = static_cast<Active*>(data);
        std::optional<Error> error = active->outcome(code);
        // A consumer that sees done without an error can thus rely on head_ready. After an error
        // the head may be absent.
        if (!error) active->publish_head();
        remove(active->state.get(), std::move(error));
    }
}

int Driver::on_socket(void*, int socket, int what, void* userp, void*) {
    auto& self = *static_cast<Driver*>(userp);
    if (self.closing_) return 0;
    if (what == CURL_POLL_REMOVE) {
        self.forget(socket);
        return 0;
    }
    auto it = self.watches_.find(socket);
    if (it == self.watches_.end()) {
        auto watch = std::make_unique<Watch>(self.strand_, socket, ++self.next_watch_id_);
        boost::system::error_code ec;
        watch->descriptor.assign(socket, ec);
        if (ec) {
            fmt::print(stderr, "warning: cannot watch a connection: {}\n", ec.message());
            return -1;
        }
        it = self.watches_.emplace(socket, std::move(watch)).first;
    }
    // CURL_POLL_INOUT sets both flags; each call replaces the earlier wish.
    it->second->want_read = (what & CURL_POLL_IN) != 0;
    it->second->want_write = (what & CURL_POLL_OUT) != 0;
    self.arm(*it->second);
    return 0;
}

int Driver::on_timer(void*, long timeout_ms, void* userp) {
    auto& self = *static_cast<Driver*>(userp);
    if (self.closing_) return 0;
    if (timeout_ms < 0) {
        self.timer_.cancel();
        return 0;
    }
    // Never call back into curl from inside its callback: a zero wait goes
    // through the timer too.
    self.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    // Setting a new expiry cancels the earlier wait, whose handler then returns on its error code.
    // The weak pointer keeps a pending timer from holding the driver alive.
    self.timer_.async_wait([weak = self.weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto driver = weak.lock()) driver->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

// An Asio wait fires once, so it is renewed as long as curl wants the direction; the pending flags
// prevent a second wait for the same one. Handlers carry the number and id, not the Watch, which
// may be gone when they run.
void Driver::arm(Watch& watch) {
    auto handler = [this, &watch](int flag) {
        return [weak = weak_from_this(), fd = watch.fd, id = watch.id,
                flag](const boost::system::error_code& ec) {
            if (auto driver = weak.lock()) driver->on_ready(fd, id, flag, ec);
        };
    };
    if (watch.want_read && !watch.reading) {
        watch.reading = true;
        watch.descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                    handler(CURL_CSELECT_IN));
    }
    if (watch.want_write && !watch.writing) {
        watch.writing = true;
        watch.descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                                    handler(CURL_CSELECT_OUT));
    }
}

void Driver::on_ready(int socket, std::uint64_t id, int flag, const boost::system::error_code& ec) {
    auto it = watches_.find(socket);
    // If descriptor 7 was watched as id 3 and closed, then opened again as id 4, a late handler
    // for id 3 stops here.
    if (it == watches_.end() || it->second->id != id) return;  // unwatched meanwhile
    (flag == CURL_CSELECT_IN ? it->second->reading : it->second->writing) = false;
    if (ec == boost::asio::error::operation_aborted) return;
    action(socket, ec ? CURL_CSELECT_ERR : flag);
    // action may have made curl call forget, or on_socket for a new watch, so the old iterator
    // cannot be used.
    it = watches_.find(socket);
    if (it != watches_.end() && it->second->id == id) arm(*it->second);
}

void Driver::forget(int socket) {
    auto it = watches_.find(socket);
    if (it == watches_.end()) return;
    // Cancels the waits and gives the descriptor back: curl closes it.
    it->second->descriptor.release();
    watches_.erase(it);
}

// The transfer held so far is aborted if unfinished, before its pointers are overwritten. Without
// the self check, a move onto itself would abort its own transfer.
TransferHandle& TransferHandle::operator=(TransferHandle&& other) noexcept {
    if (this != &other) {
        abort();
        driver_ = std::move(other.driver_);
        state_ = std::move(other.state_);
    }
    return *this;
}

void TransferHandle::abort() {
    // A default-built or moved-from handle has no state and nothing to abort.
    if (!state_) return;
    bool done;
    {
        std::lock_guard lock(state_->mutex);
        done = state_->done;
    }
    if (!done) driver_->abort(state_);
}

boost::asio::awaitable<bool> wait_or_cancel(async::Notifier::Registration& registration,
                                            CancelToken* cancel) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (!cancel) {
        co_await registration.wait();
        co_return true;
    }
    // A token that has already fired wins even over a notification that is ready.
    if (cancel->is_cancelled()) co_return false;
    // The operator cancels the losing wait; index 0 means that the registration finished first.
    auto winner = co_await (registration.wait() || cancel->cancelled());
    co_return winner.index() == 0;
}

}  // namespace trelvin::http::detail
