/*
 * Starts transfers on a driver tied to the caller's io_context and waits until the response
 * headers are in. The waiting task and the driver share one state object under its own mutex, and
 * the driver wakes the task when that state changes. The finished response takes over the transfer
 * handle. Clients made by the factory take the extra CA set at that moment.
 */
#include "http/client.hpp"

#include <boost/asio/this_coro.hpp>

#include "error/try.hpp"

namespace trelvin::http {

namespace {

std::mutex extra_ca_mutex;
std::shared_ptr<const ExtraCa> extra_ca;  // guarded by extra_ca_mutex

}  // namespace

Client::Client(ClientOptions options) : options_(std::make_shared<const ClientOptions>(std::move(options))) {}

std::shared_ptr<detail::Driver> Client::driver_for(const boost::asio::any_io_executor& executor) {
    // Two executors of the same io_context give the same address here, so they share a driver.
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    std::lock_guard lock(mutex_);
    // A driver belongs to one io_context; transfers still running on an old
    // one keep it alive until they end.
    if (!driver_ || &driver_->context() != &context)
        driver_ = std::make_shared<detail::Driver>(executor, options_);
    return driver_;
}

boost::asio::awaitable<HttpResult<Response>> Client::send(Request request, CancelToken* cancel) {
    for (const Header& field : request.headers.fields())
        if (auto why = header_refusal(field))
            co_return std::unexpected(Error(ErrorKind::InvalidRequest, *why));
    if (cancel && cancel->is_cancelled())
        co_return std::unexpected(Error(ErrorKind::Cancelled, "the request was cancelled"));

    auto driver = driver_for(co_await boost::asio::this_coro::executor);
    auto state = std::make_shared<detail::TransferState>();
    detail::TransferHandle transfer(driver, state);  // aborts the transfer if this task ends early
    driver->start(state, std::move(request));
    for (;;) {
        // Listening starts before the state is read, so a wake that comes between the read and the
        // wait is not lost.
        auto registration = state->wake.listen();
        std::optional<Error> error;
        bool ready = false;
        {
            std::lock_guard lock(state->mutex);
            // Headers win over an error: a transfer that failed after they arrived still yields a
            // response here.
            ready = state->head_ready;
            if (!ready && state->done)
                error = state->error.value_or(Error(ErrorKind::Transport, "no response"));
        }
        if (error) co_return std::unexpected(std::move(*error));
        if (ready) break;
        if (!co_await detail::wait_or_cancel(registration, cancel))
            co_return std::unexpected(Error(ErrorKind::Cancelled, "the request was cancelled"));
    }
    long status;
    Headers headers;
    {
        // Copied under the lock, since the driver may still be working on the state.
        std::lock_guard lock(state->mutex);
        status = state->status;
        headers = state->headers;
    }
    // Moving the handle out keeps the end of this coroutine from aborting a body that is still
    // arriving.
    co_return Response(status, std::move(headers), std::move(transfer));
}

std::shared_ptr<Client> http_client() {
    ClientOptions options;
    options.user_agent = user_agent();
    {
        std::lock_guard lock(extra_ca_mutex);
        options.extra_ca = extra_ca;
    }
    return std::make_shared<Client>(std::move(options));
}

trelvin::Result<void> set_extra_ca_file(const std::optional<std::filesystem::path>& pem_file) {
    std::shared_ptr<const ExtraCa> loaded;
    // Loaded before the lock is taken; a file that fails to load returns here and leaves the
    // earlier setting in place.
    if (pem_file) loaded = TRY(ExtraCa::load(*pem_file));
    std::lock_guard lock(extra_ca_mutex);
    extra_ca = std::move(loaded);
    return {};
}

}  // namespace trelvin::http
