#pragma once
// The real secret store for a test: the sealed file secrets.enc in the
// test's home (make a TestHome first), keyed by master.key in the keyring
// that scripts/test starts (TRELVIN_TEST_KEYRING). Tests share that keyring,
// so each store works under a service name of its own, cleared at the end.
#include <filesystem>
#include <memory>
#include <string>

#include "secrets/secret_store.hpp"

namespace trelvin::testing {

class KeyringStore {
public:
    // Whether a test keyring runs; tests skip without one.
    static bool available();

    KeyringStore();
    ~KeyringStore();
    KeyringStore(const KeyringStore&) = delete;
    KeyringStore& operator=(const KeyringStore&) = delete;

    // A new handle of the store; all handles see the same entries.
    std::shared_ptr<secrets::SecretStore> store() const;

    // Puts a folder where secrets.enc lies, so that every read and write of
    // the store fails until mend() puts the file back.
    void break_file();
    void mend();

private:
    std::string service_;
    std::filesystem::path set_aside_;
};

}  // namespace trelvin::testing
