// Refreshes one vault's index again and again until it is killed, for the
// tests that kill a refresh at random moments. The index and the model's
// folder follow HOME; no hub answers, so nothing is embedded.
//   notes_refresh_peer <vault>
#include <cstdio>

#include "notes/sync.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "warning: usage: notes_refresh_peer <vault>\n");
        return 2;
    }
    trelvin::notes::SyncModel model;
    model.hub = "http://127.0.0.1:9";
    for (;;) {
        auto db = trelvin::notes::open_notes_db(argv[1]);
        if (!db) continue;
        (void)trelvin::notes::sync_vault(*db, model);
    }
}
