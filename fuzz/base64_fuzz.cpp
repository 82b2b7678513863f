// Arbitrary text through the strict base64 decoder of every variant. What
// decodes must encode back to the same text: the decoder accepts only the
// one encoding of its bytes, on its block-wise path as on its bytewise one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/base64.hpp"

namespace {

using namespace trelvin::util;

[[noreturn]] void fault(const char* what) {
    fprintf(stderr, "fuzz invariant broken: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (Base64 v : {Base64::Standard, Base64::StandardNoPad, Base64::UrlSafe, Base64::UrlSafeNoPad}) {
        const auto bytes = base64_decode(text, v);
        if (!bytes) continue;
        if (base64_encode(*bytes, v) != text) fault("a decoded text does not encode back to itself");
        std::string appended = "x";
        base64_append(appended, *bytes, v);
        if (std::string_view(appended).substr(1) != text) fault("appending differs from encoding");
    }
    return 0;
}
