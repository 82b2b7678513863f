/*
 * Fills buffers from OpenSSL's generator, or from the innermost ScopedRandomSource while one is
 * installed. A failure of either ends in fatal, so callers never get a partly filled buffer back.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace trelvin::crypto {

namespace {
std::atomic<const ScopedRandomSource::Source*> g_source{nullptr};
}  // namespace

void fatal(const char* what) {
    // write(2), not stdio: nothing here may allocate or lock on the way down.
    const std::size_t n = std::strlen(what);
    (void)!::write(STDERR_FILENO, what, n);
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::abort();
}

void fill_random(unsigned char* out, std::size_t n) {
    if (const auto* source = g_source.load(std::memory_order_acquire)) {
        if (!(*source)(out, n)) fatal("the system's random source");
        return;
    }
    // RAND_bytes takes an int length, so a larger request is served in pieces of at most INT_MAX.
    while (n > 0) {
        const int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
        if (RAND_bytes(out, chunk) != 1) fatal("the system's random source");
        out += chunk;
        n -= static_cast<std::size_t>(chunk);
    }
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    fill_random(reinterpret_cast<unsigned char*>(out.data()), n);
    return out;
}

// source_ is declared before previous_, so it is complete before its address is published. Nested
// sources must end in reverse order.
ScopedRandomSource::ScopedRandomSource(Source source)
    : source_(std::move(source)), previous_(g_source.exchange(&source_, std::memory_order_acq_rel)) {}

ScopedRandomSource::~ScopedRandomSource() { g_source.store(previous_, std::memory_order_release); }

}  // namespace trelvin::crypto
