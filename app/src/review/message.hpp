#pragma once
// The prompt that carries one review round to the tab's agent: the person's
// note, then every comment of the round with where it points, its code and
// its thread so far.
#include <cstdint>
#include <string>

#include "sessions/review_records.hpp"

namespace trelvin::app::review {

// Empty when the review has no round `n`.
std::string review_message(const sessions::Review& review, std::uint32_t n);

}  // namespace trelvin::app::review
