#!/usr/bin/env bash
# Builds one libFuzzer target with ASan and UBSan, linked against the core
# library compiled from the same sources as the app's:
#   fuzz/build.sh json_reader            -> build-fuzz/json_reader_fuzz
# then run it, e.g. build-fuzz/json_reader_fuzz -max_total_time=120 build-fuzz/corpus-json_reader
# `fuzz/build.sh all` builds every target and runs none (as CI does).
# Targets: every fuzz/<name>_fuzz.cpp (json_reader, toml_document,
# sql_classifier, sql_redaction, shell_policy, glob_ignore, mcp_sse, mcp_line_reader,
# sheet_reader, base64).
#
# Needs clang 16 or later (scripts/setup --fuzz installs it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/build.sh <target> (e.g. json_reader), or all}
out=${FUZZ_OUT:-$here/build-fuzz}
if [ "$target" = all ]; then
  targets=()
  for src in "$here"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
else
  [ -f "$here/fuzz/${target}_fuzz.cpp" ] || { echo "error: unknown fuzz target $target" >&2; exit 1; }
  targets=("${target}_fuzz")
fi

cxx=${CXX:-}
if [ -z "$cxx" ]; then
  for candidate in clang++-19 clang++-18 clang++-17 clang++-16; do
    if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
  done
fi
[ -n "$cxx" ] || { echo "error: no clang++ 16 or later; apt-get install clang-16 libclang-rt-16-dev" >&2; exit 1; }
cc=${CC:-${cxx/clang++/clang}}

if [ ! -f "$out/build.ninja" ]; then
  cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELVIN_FUZZ=ON \
    -DTRELVIN_BUILD_SHELL=OFF -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
fi
ninja -C "$out" -j"${FUZZ_JOBS:-3}" "${targets[@]}" >&2
[ "$target" = all ] && exit 0
mkdir -p "$out/corpus-$target"
echo "$out/${target}_fuzz"
