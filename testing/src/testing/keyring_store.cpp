/*
 * Gives each object its own service name in a shared keyring, hands out secret stores bound to
 * that name, and can block the secrets file by putting a folder in its place. A non-empty
 * set_aside_ marks that the block is still in force, so the destructor undoes it before clearing
 * the keyring.
 */
#include "testing/keyring_store.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "secrets/keychain.hpp"
#include "secrets/secret_map.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

namespace fs = std::filesystem;

bool KeyringStore::available() { return std::getenv("TRELVIN_TEST_KEYRING") != nullptr; }

KeyringStore::KeyringStore() {
    static std::atomic<unsigned> made{0};
    // The process id separates tests running at once, the counter separates objects in one
    // process, and the time separates runs that get the same process id again.
    service_ = fmt::format("io.trelvin.test.{}.{}.{}", ::getpid(), ++made, ::time(nullptr));
}

KeyringStore::~KeyringStore() {
    if (!set_aside_.empty()) mend();
    ChildOptions options;
    options.timeout = std::chrono::seconds(30);
    (void)run_child("/usr/bin/secret-tool", {"clear", "service", service_}, options);
}

std::shared_ptr<secrets::SecretStore> KeyringStore::store() const {
    return std::make_shared<secrets::SecretStore>(std::make_unique<secrets::KeychainBackend>(service_));
}

void KeyringStore::break_file() {
    const fs::path file = secrets::secrets_file();
    set_aside_ = file.string() + ".aside";
    // With no secrets file yet nothing is moved, and mend() then only removes the folder.
    if (fs::exists(file)) fs::rename(file, set_aside_);
    fs::create_directories(file);
    std::ofstream(file / "in-the-way") << "x";
}

void KeyringStore::mend() {
    const fs::path file = secrets::secrets_file();
    fs::remove_all(file);
    if (fs::exists(set_aside_)) fs::rename(set_aside_, file);
    set_aside_.clear();
}

}  // namespace trelvin::testing
