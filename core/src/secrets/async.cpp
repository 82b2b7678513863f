/*
 * Runs blocking secret calls as coroutines by moving the arguments into a job and awaiting it
 * through Runtime::run_blocking. The job owns what it touches, so it depends on neither the
 * coroutine's parameters nor the caller's objects. Only the runtime is taken by reference and must
 * outlive the wait.
 */
#include "secrets/async.hpp"

namespace trelvin::secrets {

// Each job is named before its co_await: g++ 12 destroys the captures of a
// lambda written inside the co_await expression twice.

boost::asio::awaitable<Result<std::optional<std::string>>> get_async(async::Runtime& rt,
                                                                     std::shared_ptr<SecretBackend> backend,
                                                                     std::string name) {
    // The backend takes the name as a view, which points into the string the lambda holds.
    auto job = [backend = std::move(backend), name = std::move(name)] { return backend->get(name); };
    co_return co_await rt.run_blocking(std::move(job));
}

boost::asio::awaitable<Result<void>> set_async(async::Runtime& rt, std::shared_ptr<SecretBackend> backend,
                                               std::string name, std::string value) {
    auto job = [backend = std::move(backend), name = std::move(name), value = std::move(value)] {
        return backend->set(name, value);
    };
    // A failure from the backend reaches the awaiting caller as the Result, unchanged.
    co_return co_await rt.run_blocking(std::move(job));
}

boost::asio::awaitable<Result<void>> remove_async(async::Runtime& rt, std::shared_ptr<SecretBackend> backend,
                                                  std::string name) {
    auto job = [backend = std::move(backend), name = std::move(name)] { return backend->remove(name); };
    co_return co_await rt.run_blocking(std::move(job));
}

boost::asio::awaitable<void> warm_secret_store_async(async::Runtime& rt, std::shared_ptr<SecretStore> store,
                                                     std::vector<std::string> hosts,
                                                     std::vector<std::string> further_names) {
    // The captured shared_ptr keeps the store alive while the job works on a plain reference to
    // it.
    auto job = [store = std::move(store), hosts = std::move(hosts), further = std::move(further_names)] {
        warm_secret_store(*store, hosts, further);
    };
    co_await rt.run_blocking(std::move(job));
}

}  // namespace trelvin::secrets
