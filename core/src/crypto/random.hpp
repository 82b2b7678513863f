#pragma once
// The operating system's random source, through OpenSSL. Keys, ids and
// secrets are drawn here and nowhere else. A source that fails cannot be made
// safe by retrying or falling back, so the process stops with "the system's
// random source".
#include <cstddef>
#include <functional>
#include <string>

namespace trelvin::crypto {

// `n` bytes from the random source.
std::string random_bytes(std::size_t n);
void fill_random(unsigned char* out, std::size_t n);

// Stops the process with `what` on standard error: a failure no caller can
// handle (the random source, a programming error of key sizes).
[[noreturn]] void fatal(const char* what);

// Lets a test fix the bytes the random source gives (known-answer vectors,
// a source that fails) until destroyed; the previous source comes back then.
// The source fills the buffer and answers false to act as a failing one.
// Threads that draw bytes must be done before it ends.
class ScopedRandomSource {
public:
    using Source = std::function<bool(unsigned char*, std::size_t)>;
    explicit ScopedRandomSource(Source source);
    ~ScopedRandomSource();
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

private:
    Source source_;
    const Source* previous_;
};

}  // namespace trelvin::crypto
