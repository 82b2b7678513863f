// Arbitrary bytes through the statement classifier of every dialect. Beyond
// not faulting: the answer is the same twice, and no text put inside the
// WHERE clause of a DELETE can make the DELETE read as a read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sql/statement_kind.hpp"

namespace {

using trelvin::sql::Driver;
using trelvin::sql::StatementKind;

[[noreturn]] void fail(const char* what, std::string_view sql) {
    fprintf(stderr, "fuzz invariant broken: %s\n%.*s\n", what, static_cast<int>(sql.size()), sql.data());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string wrapped = "DELETE FROM t WHERE a IN (" + std::string(text) + ")";
    for (Driver driver : {Driver::postgres, Driver::mysql, Driver::sqlite, Driver::duckdb}) {
        auto first = trelvin::sql::classify_statement(text, driver);
        auto second = trelvin::sql::classify_statement(text, driver);
        if (first.has_value() != second.has_value() || (first && *first != *second))
            fail("two classifications of one text differ", text);
        auto kind = trelvin::sql::classify_statement(wrapped, driver);
        if (kind && *kind == StatementKind::read) fail("a DELETE classified as a read", wrapped);
    }
    return 0;
}
