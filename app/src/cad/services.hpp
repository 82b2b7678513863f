#pragma once
// What the CAD add-on's commands reach of the rest of the application: the
// runtime whose blocking pool reads and hashes files, the events that carry
// install progress, the tabs (a relative model path is taken in the active
// tab's folder) and the lock that keeps two installs from sharing a ".part"
// file.
#include <chrono>
#include <memory>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::cad {

struct CadServices {
    async::Runtime* runtime = nullptr;
    std::shared_ptr<events::EventSink> events;
    std::shared_ptr<sessions::SessionsManager> sessions;
    // Installs run one at a time: a second waits, then finds the files sound.
    std::shared_ptr<async::Mutex> install_lock = std::make_shared<async::Mutex>();
    // How long dwg2dxf may run before its process group is killed.
    std::chrono::milliseconds dwg_limit = std::chrono::seconds(120);
};

}  // namespace trelvin::app::cad
