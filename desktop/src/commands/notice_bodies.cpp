/*
 * Answers directly with the records from app::events, without a coroutine.
 */
#include "commands/notice_bodies.hpp"

#include "events/person_notices.hpp"

namespace trelvin::desktop {

CommandResult person_notices() { return app::events::notice_records(); }

}  // namespace trelvin::desktop
