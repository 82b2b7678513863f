/*
 * Runs the blocking getaddrinfo call on a worker thread while the caller waits on a condition
 * variable for at most its bound. Hosts that need no lookup return early and cost no thread.
 * Caller and worker meet in one shared record, so either may finish first. The resolver is a
 * process-wide function behind its own mutex.
 */
#include "db/host_lookup.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace trelvin::db {
namespace {

using Addresses = std::expected<std::vector<std::string>, std::string>;

Addresses system_lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
        return std::unexpected(gai_strerror(rc));
    std::vector<std::string> out;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        // The family test must come first: for any other family `where` is a meaningless pointer,
        // which inet_ntop would read.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
            ::inet_ntop(a->ai_family, where, text, sizeof text) == nullptr)
            continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    ::freeaddrinfo(found);
    if (out.empty()) return std::unexpected(std::string("no address"));
    return out;
}

std::mutex& resolver_mutex() {
    static std::mutex m;
    return m;
}

Resolver& resolver() {
    static Resolver r = system_lookup;
    return r;
}

// Lookups let go at their bound: kept, never joined, for the rest of the process.
void keep_thread(std::thread thread) {
    static std::mutex mutex;
    // Never deleted, because destroying a vector that holds joinable threads at exit would call
    // std::terminate.
    static auto* kept = new std::vector<std::thread>();
    std::lock_guard lock(mutex);
    kept->push_back(std::move(thread));
}

bool is_address(const std::string& host) {
    in6_addr six{};
    in_addr four{};
    return ::inet_pton(AF_INET, host.c_str(), &four) == 1 || ::inet_pton(AF_INET6, host.c_str(), &six) == 1;
}

}  // namespace

bool host_needs_lookup(const std::string& host) {
    // A list such as "db1,db2" counts as needing no lookup, so lookup_host hands it back whole as
    // one element.
    return !host.empty() && !host.starts_with('/') && host.find(',') == std::string::npos &&
           !is_address(host);
}

std::chrono::seconds time_left(std::chrono::seconds timeout, std::chrono::steady_clock::time_point started) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    // Spent time is cut to whole seconds: of 10 s, 3.7 s spent leaves 7, and 12 s spent leaves 1.
    return std::max(timeout - spent, std::chrono::seconds(1));
}

void set_resolver_for_tests(Resolver r) {
    std::lock_guard lock(resolver_mutex());
    // An empty function brings the system lookup back; lookups already started keep their own
    // copy.
    resolver() = r ? std::move(r) : Resolver(system_lookup);
}

Result<std::vector<std::string>> lookup_host(const std::string& host, std::chrono::milliseconds bound) {
    if (!host_needs_lookup(host)) return std::vector<std::string>{host};
    Resolver resolve;
    {
        // Copied under the lock and called outside it, so a slow lookup holds up no other.
        std::lock_guard lock(resolver_mutex());
        resolve = resolver();
    }
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Addresses> result;
    };
    // Shared ownership, as a worker let go may still store its result after this function
    // returned.
    auto lookup = std::make_shared<Lookup>();
    std::thread worker([lookup, resolve = std::move(resolve), host] {
        Addresses found = resolve(host);
        std::lock_guard lock(lookup->mutex);
        lookup->result.emplace(std::move(found));
        lookup->done.notify_all();
    });
    std::unique_lock lock(lookup->mutex);
    // The predicate also covers a result stored before the wait began.
    if (!lookup->done.wait_for(lock, bound, [&] { return lookup->result.has_value(); })) {
        lock.unlock();
        keep_thread(std::move(worker));
        // 5000 ms reads "5 s", 1500 ms stays "1500 ms".
        const std::string within = bound.count() % 1000 == 0 ? fmt::format("{} s", bound.count() / 1000)
                                                             : fmt::format("{} ms", bound.count());
        return std::unexpected(CoreError::database(
            fmt::format("could not look up the host {}: no answer within {}", host, within)));
    }
    Addresses found = std::move(*lookup->result);
    lock.unlock();
    // The result is in, so the worker is about to end and this join is short.
    worker.join();
    if (!found)
        return std::unexpected(
            CoreError::database(fmt::format("could not look up the host {}: {}", host, found.error())));
    return std::move(*found);
}

}  // namespace trelvin::db
