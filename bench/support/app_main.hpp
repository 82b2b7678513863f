#pragma once
// A benchmark program's entry that sets the allocator up as the application's
// own entry does, so its memory figures are the ones the app would show.
#include <benchmark/benchmark.h>

#include "util/allocator.hpp"

#define TRELVIN_BENCHMARK_MAIN_AS_APP()                                   \
    int main(int argc, char** argv) {                                     \
        trelvin::util::set_up_allocator();                                \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        benchmark::RunSpecifiedBenchmarks();                              \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }
