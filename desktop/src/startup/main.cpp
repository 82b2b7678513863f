// The process entry.
#include "startup/lib.hpp"
#include "startup/startup.hpp"
#include "util/allocator.hpp"

int main(int argc, char** argv) {
    trelvin::util::set_up_allocator();
    // ssh runs this executable as its password helper: answer and end.
    if (auto status = trelvin::desktop::run_askpass_if_requested(argc, argv)) return *status;
    return trelvin::desktop::app_main(argc, argv);
}
