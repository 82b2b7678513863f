// The layout-keeping TOML document on arbitrary bytes. Whatever it accepts
// must render back byte for byte; whatever toml++ accepts it must accept;
// and every edit it lets through must leave text toml++ still reads.
#include <toml++/toml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toml/document.hpp"

namespace {

namespace t = trelvin::toml;
using t::Document;
using t::Value;

// Gives toml++'s verdict on a text; the parsed table is dropped. Only parse_error counts as a
// refusal, so another exception would escape and end the run.
bool toml_accepts(std::string_view text) {
    try {
        (void)::toml::parse(text);
        return true;
    } catch (const ::toml::parse_error&) {
        return false;
    }
}

// Aborting is what makes the fuzzer keep the input as a crash. The text is printed with an
// explicit length because a string_view need not end in a NUL.
[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- input ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

using Edit = std::function<trelvin::Result<void>(Document&)>;

// Builds five fixed edits, then three for each top-level key of the parsed text. An edit returns
// an error when the document refuses a step, and the caller then skips it.
std::vector<Edit> edits(const ::toml::table& parsed) {
    std::vector<Edit> out = {
        [](Document& d) -> trelvin::Result<void> {
            if (auto r = d.get_or_create_table({"mcp"}); !r) return r;
            return d.set_value({"mcp", "share_tools"}, true, t::Rewrite::WholeLine);
        },
        [](Document& d) -> trelvin::Result<void> {
            if (auto r = d.get_or_create_table({"style"}); !r) return r;
            if (auto r = d.set_value({"style", "terse"}, true, t::Rewrite::ValueOnly); !r) return r;
            return d.set_value({"style", "lean"}, false, t::Rewrite::ValueOnly);
        },
        [](Document& d) -> trelvin::Result<void> {
            if (auto r = d.get_or_create_table({"skills"}); !r) return r;
            if (auto r = d.get_or_create_array({"skills", "off"}); !r) return r;
            if (auto r = d.remove_strings({"skills", "off"}, "a"); !r) return std::unexpected(r.error());
            return d.append({"skills", "off"}, "a");
        },
        [](Document& d) -> trelvin::Result<void> {
            if (auto r = d.get_or_create_table({"acp"}); !r) return r;
            d.mark_implicit({"acp"});
            Value::Table agent{{"command", "x"}, {"args", Value::Array{}}, {"env", Value::Table{{"A", "1"}}}};
            auto entry = t::Entry::prepare({"acp", "claude"}, Value(agent));
            if (!entry) return std::unexpected(entry.error());
            return d.set_entry(*entry);
        },
        [](Document& d) -> trelvin::Result<void> {
            if (auto r = d.get_or_create_table({"mcp", "servers"}); !r) return r;
            // The edit counts as done whether or not "a" was there, so the render is checked in
            // both cases.
            d.remove({"mcp", "servers", "a"});
            return {};
        },
    };
    // Replacing and removing whatever the text itself holds at the top.
    for (const auto& [key, node] : parsed) {
        // The closures outlive this loop, so each captures its own copy of the key.
        std::string k(key.str());
        out.push_back([k](Document& d) -> trelvin::Result<void> {
            auto entry = t::Entry::prepare({k}, Value(Value::Table{{"n", 1}}));
            if (!entry) return std::unexpected(entry.error());
            return d.set_entry(*entry);
        });
        // Together with the table above, this puts both a table and a plain integer in place of
        // whatever kind of value the key held.
        out.push_back([k](Document& d) -> trelvin::Result<void> {
            auto entry = t::Entry::prepare({k}, Value(2));
            if (!entry) return std::unexpected(entry.error());
            return d.set_entry(*entry);
        });
        out.push_back([k](Document& d) -> trelvin::Result<void> {
            d.remove({k});
            return {};
        });
        // Bounds the work per input: the check follows each group of three, so twelve keys give 5
        // + 36 = 41 edits and end the loop.
        if (out.size() > 40) break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = Document::parse(text);
    if (!doc) {
        // A refusal is fine only when toml++ refuses the text too.
        if (toml_accepts(text)) fail("toml++ accepts a text the document refuses", text);
        return 0;
    }
    if (doc->render() != text) fail("rendering changed an unedited document", text);
    ::toml::table parsed = ::toml::parse(text);
    for (const auto& edit : edits(parsed)) {
        // Every edit starts from the unedited document, so a failure comes from one edit alone.
        Document copy = *doc;
        if (!edit(copy)) continue;
        std::string out = copy.render();
        if (!toml_accepts(out)) fail(("an edit left invalid TOML:\n" + out).c_str(), text);
        // The edited text must also survive the document's own parser and render to the same
        // bytes.
        auto again = Document::parse(out);
        if (!again || again->render() != out) fail("an edited document does not read back", text);
    }
    return 0;
}
