#!/usr/bin/env bash
# Builds one libFuzzer target with ASan and UBSan:
#   fuzz/build.sh json_reader            -> build-fuzz/json_reader_fuzz
# then run it, e.g. build-fuzz/json_reader_fuzz -max_total_time=120 build-fuzz/corpus-json_reader
#
# Needs clang 16 or later (scripts/setup --fuzz installs it): libstdc++ 12
# offers std::expected only when the compiler claims C++20 concepts in full,
# which clang 16 supports but does not announce, hence the __cpp_concepts
# override.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz/build.sh <target> (e.g. json_reader)}
out=${FUZZ_OUT:-$here/build-fuzz}

cxx=${CXX:-}
if [ -z "$cxx" ]; then
  for candidate in clang++-19 clang++-18 clang++-17 clang++-16; do
    if command -v "$candidate" >/dev/null; then cxx=$candidate; break; fi
  done
fi
[ -n "$cxx" ] || { echo "error: no clang++ 16 or later; apt-get install clang-16 libclang-rt-16-dev" >&2; exit 1; }

flags=()
case "$target" in
  json_reader) sources=("$here"/core/src/json/*.cpp "$here"/core/src/util/utf8.cpp) ; libs=(-lfmt) ;;
  toml_document) sources=("$here"/core/src/toml/*.cpp "$here"/core/src/util/fs.cpp "$here"/core/src/util/text.cpp "$here"/core/src/util/utf8.cpp "$here"/core/src/error/error.cpp)
    # The packaged toml++ library, as the app links it: its header-only form
    # trips a debug assertion of its own on "[" followed by a NUL byte.
    flags=(-DTOML_HEADER_ONLY=0 -DTOML_SHARED_LIB=1)
    libs=(-lfmt -ltomlplusplus -licuuc -licui18n -licudata) ;;
  mcp_sse) sources=("$here"/core/src/mcp/sse.cpp "$here"/core/src/error/error.cpp) ; libs=(-lfmt) ;;
  *) echo "error: unknown fuzz target $target" >&2; exit 1 ;;
esac

mkdir -p "$out" "$out/corpus-$target"
"$cxx" -std=c++2b -stdlib=libstdc++ -U__cpp_concepts -D__cpp_concepts=202002L \
  -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -D_GLIBCXX_ASSERTIONS -I"$here/core/src" "${flags[@]}" \
  "$here/fuzz/${target}_fuzz.cpp" "${sources[@]}" "${libs[@]}" \
  -o "$out/${target}_fuzz"
echo "$out/${target}_fuzz"
