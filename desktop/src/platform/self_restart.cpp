#include "platform/self_restart.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "error/error.hpp"

namespace trelvin::desktop {
namespace {

std::vector<std::string>& stored_arguments() {
    static std::vector<std::string> args;
    return args;
}

}  // namespace

void remember_program_arguments(int argc, char** argv) { stored_arguments().assign(argv, argv + argc); }

const std::vector<std::string>& program_arguments() { return stored_arguments(); }

std::string restart_program(const std::vector<std::string>& args) {
    if (args.empty()) return "the program's arguments were not kept";
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The new run opens what it needs itself; nothing of this run leaks into
    // it, and if exec fails the descriptors are still here.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execv("/proc/self/exe", argv.data());
    return os_error_text(errno);
}

}  // namespace trelvin::desktop
