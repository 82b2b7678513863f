/*
 * Gives SQLite connections two functions, `embed` (text to vector) and `cosine` (similarity of two
 * vectors), and holds the byte format both share. `embed` writes its vector through vector_bytes,
 * and `cosine` reads such bytes back through load_float, so the two sides must agree on the
 * layout. Registration happens once per process and makes SQLite run the entry point for
 * connections opened afterwards. The embedder pointer is the one piece of state that can be
 * swapped, and it is atomic because queries may run on several threads.
 */
#include "notes/sql_functions.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "util/utf8.hpp"

namespace trelvin::notes {
namespace {

constexpr std::size_t kFloatBytes = 4;

std::atomic<QueryEmbedder> g_embedder{nullptr};

// `p` needs no alignment, since the bytes are copied or assembled one by one. The bytes 00 00 80
// 3F give the bits 0x3F800000, which is 1.0.
float load_float(const unsigned char* p) {
    std::uint32_t bits;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, p, kFloatBytes);
    } else {
        bits = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    }
    return std::bit_cast<float>(bits);
}

// A value's bytes: a BLOB's own, a TEXT's UTF-8, a number's text form.
std::string_view value_bytes(sqlite3_value* v) {
    // The order matters: the type is read before sqlite3_value_text may convert the value, and the
    // length after it, when it describes the converted text. The view belongs to SQLite and is
    // good only during the current function call.
    const int type = sqlite3_value_type(v);
    const void* p = type == SQLITE_BLOB ? sqlite3_value_blob(v) : sqlite3_value_text(v);
    const int n = sqlite3_value_bytes(v);
    if (p == nullptr || n <= 0) return {};
    return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

void fail(sqlite3_context* ctx, const std::string& message) {
    // SQLite would cut a message at its first NUL; such a message says nothing sure.
    if (message.find('\0') != std::string::npos) {
        sqlite3_result_error(ctx, "", 0);
        return;
    }
    sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

// SQLite's frames are C: nothing may unwind through them.
void embed_sql(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
    try {
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
        // The argument may be a BLOB or badly encoded TEXT, so it is made valid UTF-8 first.
        const std::string text = util::from_utf8_lossy(value_bytes(argv[0]));
        // Loaded once, so the null test and the call see the same pointer even if another thread
        // swaps it.
        const QueryEmbedder embedder = g_embedder.load();
        auto vector = embedder ? embedder(text) : embed_query(text);
        if (!vector) {
            fail(ctx, vector.error().message());
            return;
        }
        const std::string bytes = vector_bytes(*vector);
        if (bytes.empty()) {
            sqlite3_result_zeroblob(ctx, 0);
            return;
        }
        // SQLITE_TRANSIENT makes SQLite take its own copy; `bytes` is gone once this block ends.
        sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    } catch (...) {
        sqlite3_result_error(ctx, "embed() panicked", -1);
    }
}

// NULL on either side gives NULL. Arguments too short to hold one float give 0.0 instead, as does
// a length mismatch.
void cosine_sql(sqlite3_context* ctx, int, sqlite3_value** argv) noexcept {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const std::string_view a = value_bytes(argv[0]);
    const std::string_view b = value_bytes(argv[1]);
    const auto score = vector_cosine(a, b);
    if (score)
        sqlite3_result_double(ctx, *score);
    else
        sqlite3_result_null(ctx);
}

}  // namespace

std::string vector_bytes(std::span<const float> vector) {
    std::string out(vector.size() * kFloatBytes, '\0');
    for (std::size_t i = 0; i < vector.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(vector[i]);
        // Shifting picks the bytes by value, lowest first, so the result is the same on any
        // machine: 1.0 becomes 00 00 80 3F.
        for (std::size_t k = 0; k < kFloatBytes; ++k)
            out[i * kFloatBytes + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
    }
    return out;
}

std::vector<float> vector_floats(std::string_view bytes) {
    // Integer division drops the incomplete tail: 10 bytes give 2 floats.
    std::vector<float> out(bytes.size() / kFloatBytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_float(p + i * kFloatBytes);
    return out;
}

std::optional<double> vector_cosine(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() / kFloatBytes;
    // Lengths are compared in whole floats, so 8 and 11 bytes both count as two and can be
    // compared.
    if (n == 0 || n != b.size() / kFloatBytes) return 0.0;
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
    double dot = 0.0, na = 0.0, nb = 0.0;
    // Straight from the bytes, one pass: no copy is needed to read them.
    for (std::size_t i = 0; i < n; ++i) {
        const double x = load_float(pa + i * kFloatBytes);
        const double y = load_float(pb + i * kFloatBytes);
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    // Prevents a division by zero. A NaN sum isn't equal to zero and goes on to the test below.
    if (na == 0.0 || nb == 0.0) return 0.0;
    // For (3, 4) and (4, 3) the dot product is 24 and both square sums are 25, so the score is 24
    // / 25 = 0.96. An infinite component leads to infinity over infinity, a NaN, which `cosine`
    // reports as NULL.
    const double score = dot / (std::sqrt(nb) * std::sqrt(na));
    if (std::isnan(score)) return std::nullopt;
    return score;
}

// Takes effect for the whole process, from the next `embed` call on.
void use_query_embedder(QueryEmbedder embedder) { g_embedder.store(embedder); }

int add_notes_sql_functions(sqlite3* db, const char**, const sqlite3_api_routines*) {
    // embed runs a 470 MB model: never from a view, trigger or schema
    // expression of a file someone else made.
    (void)sqlite3_create_function_v2(db, "embed", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                     nullptr, embed_sql, nullptr, nullptr, nullptr);
    (void)sqlite3_create_function_v2(db, "cosine", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                     nullptr, cosine_sql, nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

void register_notes_sql_functions() {
    static std::once_flag once;
    // Racing callers wait here until the first has finished, so the extension is registered by the
    // time any of them returns.
    std::call_once(once, [] {
        // SQLite calls the entry point with the three arguments it was
        // declared with; the cast is only the registration's signature.
        (void)sqlite3_auto_extension(reinterpret_cast<void (*)()>(&add_notes_sql_functions));
    });
}

}  // namespace trelvin::notes
