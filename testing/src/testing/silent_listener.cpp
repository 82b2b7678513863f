/*
 * A background thread polls a loopback socket and passes each accepted descriptor to a callback;
 * SilentListener's callback just stores it under a mutex.
 */
#include "testing/silent_listener.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace trelvin::testing {

LoopbackListener::LoopbackListener(std::function<void(int fd)> accepted) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    // The port was left 0 for the system to choose, so it is read back here.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, accepted = std::move(accepted)] {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets the thread notice stop_ soon without a connection.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c >= 0) accepted(c);
        }
    });
}

void LoopbackListener::stop() {
    // Makes a repeated stop() harmless, as the destructor calls it too.
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

SilentListener::SilentListener()
    : listener_([this](int fd) {
          std::lock_guard lock(mutex_);
          accepted_.push_back(fd);
      }) {}

SilentListener::~SilentListener() {
    // Must come first: with the thread joined, accepted_ can be read without the lock.
    listener_.stop();
    for (int c : accepted_) ::close(c);
}

std::size_t SilentListener::accepted() {
    std::lock_guard lock(mutex_);
    return accepted_.size();
}

}  // namespace trelvin::testing
