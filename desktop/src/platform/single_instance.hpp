#pragma once
// One running application per person: the first start owns a well-known
// name on the session bus and serves a small method there; a later start
// finds the name taken, hands its arguments and working folder to the owner
// through that method, and ends. Arguments travel as bytes, so names that
// are not valid text arrive unchanged.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::desktop {

inline constexpr std::string_view kSingleInstanceInterface = "io.trelvin.SingleInstance";
inline constexpr std::string_view kSingleInstancePath = "/io/trelvin/SingleInstance";
inline constexpr std::string_view kSecondStartMethod = "SecondStart";

// What a later start hands to the running one.
struct SecondStart {
    std::vector<std::string> args;  // after the program's name
    std::string cwd;
};

// Called on the thread-default main context of the thread that claimed the
// name, once the caller proved to be the same user.
using SecondStartListener = std::function<void(SecondStart)>;

struct SingleInstanceOptions {
    // Empty: the session bus.
    std::string bus_address{};
    // How long a later start waits for the running one to take its start.
    std::chrono::milliseconds reply_timeout{25000};
};

// This process's arguments after the program's name, and its working folder.
SecondStart this_start();

class SingleInstance {
public:
    enum class Role {
        First,       // owns the name and serves later starts
        HandedOver,  // a running instance took this start
        Alone,       // no bus or no name: runs without the check
    };

    // Claims the bus name `identifier`. Fails only when the name is taken
    // and its owner did not take this start, which is then lost.
    static std::expected<std::unique_ptr<SingleInstance>, std::string> claim(
        std::string_view identifier, const SecondStart& start, SecondStartListener listener,
        const SingleInstanceOptions& options = {});

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    // Why the check is off (Role::Alone).
    const std::string& reason() const { return reason_; }
    // Stops serving and gives the name back, so a new start may take over
    // while this process finishes.
    void release();

    // The bus side, shared with the calls in flight.
    struct Core;

private:
    SingleInstance() = default;

    Role role_ = Role::Alone;
    std::string reason_;
    std::shared_ptr<Core> core_;
};

}  // namespace trelvin::desktop
