// Arbitrary bytes through the strict JSON reader. When it accepts, both read
// paths must agree, the compact text must read back to a value that writes
// the same text again, and record reading over the value must not fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace {

using namespace trelvin::json;

[[noreturn]] void fault(const char* what) {
    fprintf(stderr, "fuzz invariant broken: %s\n", what);
    abort();
}

struct Probe {
    std::string a;
    std::uint32_t b = 0;
    std::optional<std::vector<std::string>> c;
    std::map<std::string, double> d;
    std::optional<bool> e;
};

ReadResult<void> read_value(const Node& node, Probe& out) {
    return read_record(node, "struct Probe",
                       {required("a", out.a), required("b", out.b), optional("c", out.c),
                        optional("d", out.d), optional("e", out.e)});
}

constexpr std::string_view kWords[] = {"one", "two", "three"};

// Visits every value, asking for its place and reading it as a few types.
void walk(const Node& node) {
    (void)node.position();
    (void)node.position_after();
    (void)node.unexpected();
    (void)get<Probe>(node);
    (void)get<std::uint64_t>(node);
    (void)read_word(node, kWords);
    if (node->is_object()) {
        (void)node.repeated_keys();
        for (auto [key, value] : node.members()) walk(value);
    } else if (node->is_array()) {
        for (Node element : node.elements()) walk(element);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = read(text);
    auto doc = read_document(text);
    if (value.has_value() != doc.has_value()) fault("read and read_document disagree");
    auto keep_last = read_document(text, {.duplicates = Duplicates::KeepLast});
    if (keep_last) walk(keep_last->root());
    if (!value) {
        if (value.error() != doc.error()) fault("the two read paths refuse differently");
        return 0;
    }
    if (!keep_last) fault("a strict read passed where keep-last failed");

    auto compact = write_compact(*value);
    if (!compact) fault("an accepted value could not be written");
    auto again = read(*compact);
    if (!again) fault("compact text did not read back");
    if (*again != *value) fault("compact text read back to another value");
    if (write_compact(*again).value() != *compact) fault("second write differs");

    auto pretty = write_pretty(*value);
    if (!pretty) fault("pretty write failed");
    auto from_pretty = read(*pretty);
    if (!from_pretty || write_compact(*from_pretty).value() != *compact)
        fault("pretty text did not read back");
    return 0;
}
