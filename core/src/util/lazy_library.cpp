#include "util/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace trelvin::util {
namespace {

[[noreturn]] void cannot_load(const char* what, const char* detail) {
    std::fprintf(stderr, "could not load %s: %s\n", what, detail != nullptr ? detail : "unknown error");
    std::abort();
}

}  // namespace

void* lazy_resolve(LazyLibrary& library, unsigned index) {
    std::call_once(library.opened, [&library] {
        // Global, as a library linked at exec would be: plugins the library
        // opens itself (MariaDB's authentication) look its symbols up there.
        library.handle = ::dlopen(library.soname, RTLD_LAZY | RTLD_GLOBAL);
        if (library.handle == nullptr) cannot_load(library.soname, ::dlerror());
    });
    if (index >= library.count) cannot_load(library.soname, "no such function");
    void* function = ::dlsym(library.handle, library.names[index]);
    if (function == nullptr) cannot_load(library.names[index], ::dlerror());
    __atomic_store_n(&library.slots[index], function, __ATOMIC_RELEASE);
    return function;
}

}  // namespace trelvin::util
