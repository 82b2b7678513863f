/*
 * The device keys are turned from the secret store's JSON text into a map and back. Loading checks
 * the shape by hand, so that a wrong type is reported by its kind and place through refused,
 * without quoting the value. Both directions work on the whole map, so changing one key means
 * loading, editing and saving all of them.
 */
#include "phone/device_keys.hpp"

#include <fmt/format.h>

#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/record_writer.hpp"

namespace trelvin::app::phone {
namespace {

// The kind of a value only: the reader's own refusal would quote it.
std::string_view kind_of(const json::Node& node) {
    const auto& v = *node;
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    // Tested before is_number, which is true for floats as well.
    if (v.is_number_float()) return "floating point";
    if (v.is_number()) return "integer";
    if (v.is_string()) return "string";
    if (v.is_array()) return "sequence";
    return "map";
}

json::ReadError refused(const json::Node& node, std::string_view expected) {
    return node.error(fmt::format("invalid type: {}, expected {}", kind_of(node), expected));
}

}  // namespace

std::expected<DeviceKeys, std::string> load_device_keys(secrets::SecretBackend& store) {
    auto entry = store.get(kDeviceKeysEntry);
    if (!entry) return std::unexpected(entry.error().message());
    // Two layers: the outer result says whether the store could be read, the inner one whether the
    // entry exists.
    if (!*entry) return DeviceKeys{};
    // A repeated id keeps the later key rather than naming the id.
    auto doc = json::read_document(**entry, {json::Duplicates::KeepLast});
    if (!doc) return std::unexpected(doc.error().message());
    const json::Node root = doc->root();
    if (!root->is_object()) return std::unexpected(refused(root, "a map").message());
    DeviceKeys keys;
    for (auto [id, value] : root.members()) {
        // One value that is not a string fails the whole load, so a caller never gets a partial
        // map that a later save would write back with keys missing.
        if (!value->is_string()) return std::unexpected(refused(value, "a string").message());
        keys.insert_or_assign(std::string(id), value->get<std::string>());
    }
    return keys;
}

std::expected<void, std::string> save_device_keys(secrets::SecretBackend& store, const DeviceKeys& keys) {
    json::RecordWriter out(false);
    out.open('{');
    for (const auto& [id, key] : keys) {
        out.key(std::string_view(id));
        out.text(key);
    }
    out.close('}');
    auto text = std::move(out).take();
    // A text that could not be built returns here, before the stored entry is touched.
    if (!text) return std::unexpected(text.error().message());
    if (auto stored = store.set(kDeviceKeysEntry, *text); !stored)
        return std::unexpected(stored.error().message());
    return {};
}

}  // namespace trelvin::app::phone
