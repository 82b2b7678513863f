# Every dependency comes from a Debian package installed by scripts/setup,
# except DuckDB and ONNX Runtime, which scripts/setup unpacks into .deps/.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PostgreSQL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# Deny rules where an agent's programs start.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
# Legacy binary workbooks (.xls).
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET freexl)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
# The notes model's tokenizer runs on Debian's sentencepiece; its trainer
# library, which the pkg-config file also names, is not needed.
find_library(SENTENCEPIECE_LIBRARY sentencepiece REQUIRED)
find_path(SENTENCEPIECE_INCLUDE_DIR sentencepiece_processor.h REQUIRED)
# PostgreSQL's own parser, linked only into the test that checks our
# statement splitting against it (Debian ships no pkg-config file for it).
find_library(PG_QUERY_LIBRARY pg_query REQUIRED)
# Global shortcuts grab keys on the X server itself; tests talk to it too.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
if(TRELVIN_BUILD_SHELL)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
endif()

set(TRELVIN_DUCKDB_DIR "${CMAKE_SOURCE_DIR}/.deps/duckdb-1.4.4" CACHE PATH "DuckDB library and header")
if(NOT EXISTS "${TRELVIN_DUCKDB_DIR}/lib/libduckdb.so")
  message(FATAL_ERROR "DuckDB not found in ${TRELVIN_DUCKDB_DIR}; run scripts/setup")
endif()
add_library(duckdb SHARED IMPORTED GLOBAL)
set_target_properties(duckdb PROPERTIES
  IMPORTED_LOCATION "${TRELVIN_DUCKDB_DIR}/lib/libduckdb.so"
  IMPORTED_NO_SONAME ON
  INTERFACE_INCLUDE_DIRECTORIES "${TRELVIN_DUCKDB_DIR}/include")
# ONNX Runtime is opened with dlopen at the first embedding, so a missing
# copy is no build failure: the embedding model then fails to load.
set(TRELVIN_ONNXRUNTIME_DIR "${CMAKE_SOURCE_DIR}/.deps/onnxruntime-1.30.0" CACHE PATH "ONNX Runtime library")
# The library lives outside any system folder: executables find it by rpath.
set(CMAKE_BUILD_RPATH "${TRELVIN_DUCKDB_DIR}/lib")
set(CMAKE_INSTALL_RPATH "${TRELVIN_DUCKDB_DIR}/lib")
