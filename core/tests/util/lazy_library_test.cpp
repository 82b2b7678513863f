// The libraries behind stubs (cmake/LazyLibraries.cmake) are opened by the
// first call into them; every test case runs in a process of its own, so
// each call below is the first of its function.
#include <curl/curl.h>
#include <dlfcn.h>
#include <duckdb.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace {

bool loaded(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}

// The toolchain links only the libraries a program calls, except in a
// sanitizer build: there every library named on the link line is loaded at
// exec, so only the call through the stub is checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLoadedAtExec = true;
#else
constexpr bool kLoadedAtExec = false;
#endif

TEST(UtilLazyLibrary, OpensAtTheFirstCallNotAtExec) {
    if (!kLoadedAtExec) ASSERT_FALSE(loaded("libduckdb.so"));
    EXPECT_EQ(std::string(duckdb_library_version()), "v1.4.4");
    EXPECT_TRUE(loaded("libduckdb.so"));
}

TEST(UtilLazyLibrary, FirstCallKeepsFloatingPointArguments) {
    duckdb_value value = duckdb_create_double(2.75);
    EXPECT_EQ(duckdb_get_double(value), 2.75);
    duckdb_destroy_value(&value);
}

TEST(UtilLazyLibrary, FirstCallOfAVariadicFunctionKeepsItsArguments) {
    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    int marker = 0;
    ASSERT_EQ(curl_easy_setopt(handle, CURLOPT_PRIVATE, &marker), CURLE_OK);
    void* back = nullptr;
    ASSERT_EQ(curl_easy_getinfo(handle, CURLINFO_PRIVATE, &back), CURLE_OK);
    EXPECT_EQ(back, &marker);
    curl_easy_cleanup(handle);
}

TEST(UtilLazyLibrary, ConcurrentFirstCallsAllGetTheFunction) {
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<int> versions(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            versions[i] = PQlibVersion();
        });
    for (auto& t : threads) t.join();
    EXPECT_GE(versions[0], 100000);
    for (int v : versions) EXPECT_EQ(v, versions[0]);
}

}  // namespace
