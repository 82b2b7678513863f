// trelvin-doc-text: the text of one PDF file or workbook on standard output.
// The application starts it for each document so that a reader that crashes,
// loops or allocates without end on a hostile file ends only this process;
// it caps its own address space, and the parent bounds its time.
//   trelvin-doc-text pdf|sheet PATH [--address-space BYTES]
#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "notes/pdf_reader.hpp"
#include "notes/sheet_text.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TRELVIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELVIN_ASAN 1
#endif
#endif

#ifdef TRELVIN_ASAN
// Without an address-space cap a sanitized converter is held to a resident
// size instead.
extern "C" const char* __asan_default_options() { return "hard_rss_limit_mb=2048"; }
#endif

namespace {

int usage() {
    std::fputs("usage: trelvin-doc-text pdf|sheet PATH [--address-space BYTES]\n", stderr);
    return 64;
}

void limit_self(unsigned long long address_space) {
    // A crash leaves no core file of someone's document behind.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#ifndef TRELVIN_ASAN
    // The sanitizer's shadow memory needs far more address space than any
    // cap a document deserves, so sanitized builds go without.
    if (address_space > 0) {
        rlimit as{address_space, address_space};
        ::setrlimit(RLIMIT_AS, &as);
    }
#else
    (void)address_space;
#endif
}

#ifdef TRELVIN_TEST_HOOKS
// What the tests make a reader do, to see the parent's guard hold.
[[noreturn]] void misbehave(std::string_view fault) {
    if (fault == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (fault == "loop") {
        static volatile int spin = 0;
        while (spin == 0) {
        }
    }
    std::vector<char*> held;
    for (;;) {
        char* block = new char[std::size_t{16} << 20];
        std::memset(block, 1, std::size_t{16} << 20);
        held.push_back(block);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view mode = argv[1];
    const char* path = argv[2];
    unsigned long long address_space = 0;
    std::string_view fault;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string_view value = argv[i + 1];
        if (flag == "--address-space") {
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), address_space);
            if (ec != std::errc() || end != value.data() + value.size()) return usage();
        } else if (flag == "--fault") {
            fault = value;
        } else {
            return usage();
        }
    }
    limit_self(address_space);
    try {
#ifdef TRELVIN_TEST_HOOKS
        if (!fault.empty()) misbehave(fault);
#else
        if (!fault.empty()) return usage();
#endif
        std::string text;
        if (mode == "pdf") {
            text = trelvin::notes::pdf_text_here(path);
        } else if (mode == "sheet") {
            text = trelvin::notes::spreadsheet_text_here(path);
        } else {
            return usage();
        }
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            return 1;
        return 0;
    } catch (const std::bad_alloc&) {
        return 3;
    } catch (...) {
        return 2;
    }
}
