// The process entry. The window and the rest of start-up arrive with their own modules.
#include "startup.hpp"

int main(int argc, char** argv) {
    // ssh runs this executable as its password helper: answer and end.
    if (auto status = trelvin::desktop::run_askpass_if_requested(argc, argv)) return *status;
    return 0;
}
