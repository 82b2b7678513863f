#pragma once
// A shared library opened at the first call into it rather than at exec:
// the program links stubs of its functions (cmake/LazyLibraries.cmake), each
// jumping through a slot that first points at a resolver. Loading DuckDB,
// curl, libpq and MariaDB's client with their own dependencies took about
// 40 ms of every start, before main, for libraries a start never calls.
#include <mutex>

namespace trelvin::util {

struct LazyLibrary {
    const char* soname;
    const char* const* names;
    void** slots;
    unsigned count;
    std::once_flag opened{};
    void* handle = nullptr;
};

// Opens the library once, points slot `index` at its function and returns
// it. A library or function that cannot be found ends the process with a
// message: the call cannot be made, and the program could not start without
// the library before.
void* lazy_resolve(LazyLibrary& library, unsigned index);

}  // namespace trelvin::util
