/*
 * The list of paired phones is read, aged and rewritten here, in step with the keys in the secret
 * store. Plain readers use load_phone_devices, which turns every failure into an empty list, while
 * pairing uses load_phone_devices_to_rewrite, which moves a bad file out of the way first. Both
 * changing functions hold the phone store lock from load to save, because the file is replaced
 * whole and a change made in between would be overwritten.
 */
#include "phone/devices.hpp"

#include <algorithm>
#include <cerrno>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/record_writer.hpp"
#include "paths/paths.hpp"
#include "phone/atomic_file.hpp"
#include "phone/device_keys.hpp"
#include "phone/primitives.hpp"
#include "sessions/state_file.hpp"
#include "util/fs.hpp"

namespace trelvin::app::phone {
namespace {

// The file read as the list, or why it does not read; none when missing.
std::optional<std::string> read_devices(const std::filesystem::path& path, std::vector<Device>& out) {
    auto text = util::read_regular_file(path, util::kMaxStateFileBytes);
    if (!text) {
        // A missing file is the normal state before the first pairing, so it gives no reason and
        // leaves `out` as the caller passed it, empty in both callers here.
        if (text.error().kind() == CoreError::Kind::Io && text.error().io_error().errnum == ENOENT) return {};
        return text.error().message();
    }
    auto devices = json::from_text<std::vector<Device>>(*text);
    if (!devices) return devices.error().message();
    // Assigned only once the whole array has been read, so a bad record never leaves half a list
    // behind.
    out = std::move(*devices);
    return {};
}

void write_subscription(json::RecordWriter& out, const PushSubscription& sub) {
    out.open('{');
    out.key("endpoint").text(sub.endpoint);
    out.key("p256dh").text(sub.p256dh);
    out.key("auth").text(sub.auth);
    out.key("created").number(sub.created);
    out.key("dead").text(sub.dead);
    out.close('}');
}

void write_mute(json::RecordWriter& out, const Mute& mute) {
    out.open('{');
    out.key("tab").text(mute.tab);
    out.key("until");
    // A timed mute is written as an object, {"at": seconds}, the other two kinds as plain words,
    // so the JSON type alone tells a time from a word.
    switch (mute.until.kind) {
        case MuteUntil::Kind::At:
            out.open('{');
            out.key("at").number(mute.until.at);
            out.close('}');
            break;
        case MuteUntil::Kind::Finished:
            out.text(std::string_view("finished"));
            break;
        case MuteUntil::Kind::Always:
            out.text(std::string_view("always"));
            break;
    }
    out.close('}');
}

void write_device(json::RecordWriter& out, const Device& device) {
    out.open('{');
    out.key("id").text(device.id);
    out.key("label").text(device.label);
    out.key("paired_at").number(device.paired_at);
    out.key("last_seen").number(device.last_seen);
    out.key("push");
    // The key is written even without a subscription, with null as its value.
    if (device.push)
        write_subscription(out, *device.push);
    else
        out.null();
    write_push_prefs(out, device.prefs);
    out.key("mutes").array(device.mutes, [](json::RecordWriter& w, const Mute& m) { write_mute(w, m); });
    out.close('}');
}

void drop_expired(std::vector<Device>& devices, std::uint64_t now) {
    std::erase_if(devices, [now](const Device& d) { return device_expired(d, now); });
}

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, Device& out) {
    // Filled apart from `out`, which therefore stays unchanged when a field is refused. The
    // optional fields keep their defaults when absent.
    Device d;
    TRY_VOID(json::read_record(node, "struct Device",
                               {
                                   json::required("id", d.id),
                                   json::required("label", d.label),
                                   json::required("paired_at", d.paired_at),
                                   json::required("last_seen", d.last_seen),
                                   json::optional("push", d.push),
                                   json::optional("prefs", d.prefs),
                                   json::optional("mutes", d.mutes),
                               }));
    out = std::move(d);
    return {};
}

bool device_expired(const Device& device, std::uint64_t now) {
    // The comparison guards the unsigned subtraction, which would wrap to a huge age if last_seen
    // were later than now. With last_seen 1,000, a phone is still kept at 2,592,999 and expires at
    // 2,593,000.
    const std::uint64_t age = now > device.last_seen ? now - device.last_seen : 0;
    return age >= kDeviceExpirySeconds;
}

PhoneDevicesPath phone_devices_path() {
    static const std::shared_ptr<secrets::SecretStore> store = std::make_shared<secrets::SecretStore>();
    return {paths::config_dir() / "phone-devices.json", store};
}

std::vector<Device> load_phone_devices(const std::filesystem::path& path) {
    std::vector<Device> devices;
    // The reason is dropped on purpose: a reader needs only the list, and the file stays for a
    // later rewrite to deal with.
    if (read_devices(path, devices)) return {};
    return devices;
}

std::expected<std::vector<Device>, std::string> load_phone_devices_to_rewrite(
    const std::filesystem::path& path) {
    std::vector<Device> devices;
    if (auto why = read_devices(path, devices)) {
        // Setting the file aside must succeed before an empty list is handed out, since the
        // caller's save would otherwise replace the only copy.
        if (!sessions::set_aside_with_warning(path, *why))
            return std::unexpected(path.filename().string() +
                                   " could not be read, nor set aside: left as it is.");
        return std::vector<Device>{};
    }
    return devices;
}

std::expected<void, std::string> save_phone_devices(const std::filesystem::path& path,
                                                    const std::vector<Device>& devices) {
    json::RecordWriter out(false);
    out.array(devices, [](json::RecordWriter& w, const Device& d) { write_device(w, d); });
    auto text = std::move(out).take();
    if (!text) return std::unexpected(text.error().message());
    return write_file_atomically(path, *text);
}

std::expected<void, std::string> add_paired_device(PhoneStoreLock& lock, const PhoneDevicesPath& where,
                                                   const Device& device, std::string_view key,
                                                   std::uint64_t generation) {
    // Held until the function returns, so the generation check, the key and the list belong to one
    // uninterrupted step.
    auto held = lock.take();
    if (lock.generation(held) != generation) return std::unexpected(std::string(kSignedOutWhilePairing));
    auto keys = load_device_keys(*where.secrets);
    if (!keys) return std::unexpected(std::move(keys.error()));
    (*keys)[device.id] = b64url(key);
    // The key is stored before the list, so a failure further down can leave a key without a
    // listed phone, but not a newly listed phone without its key.
    if (auto saved = save_device_keys(*where.secrets, *keys); !saved) return saved;
    auto devices = load_phone_devices_to_rewrite(where.path);
    if (!devices) return std::unexpected(std::move(devices.error()));
    // Dropping comes before the push, so the new record is not itself judged by its last_seen.
    drop_expired(*devices, device.paired_at);
    devices->push_back(device);
    return save_phone_devices(where.path, *devices);
}

std::expected<void, std::string> mark_device_seen(PhoneStoreLock& lock, const PhoneDevicesPath& where,
                                                  std::string_view id, std::uint64_t now) {
    auto held = lock.take();
    // A file that does not read lists no phone, so nothing is written over it.
    std::vector<Device> devices = load_phone_devices(where.path);
    // Expired phones go before the search, so a phone past its limit cannot renew itself by being
    // seen again.
    drop_expired(devices, now);
    auto it = std::find_if(devices.begin(), devices.end(), [id](const Device& d) { return d.id == id; });
    // Returning here also discards the drop above: expired records stay in the file until a later
    // call rewrites it.
    if (it == devices.end()) return {};
    it->last_seen = now;
    return save_phone_devices(where.path, devices);
}

}  // namespace trelvin::app::phone
