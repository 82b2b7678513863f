/*
 * Formats a refusal's message, leaving out the place when none is held.
 */
#include "json/read_error.hpp"

#include <fmt/format.h>

namespace trelvin::json {

std::string ReadError::message() const {
    if (!at_) return text_;
    return fmt::format("{} at line {} column {}", text_, at_->line, at_->column);
}

}  // namespace trelvin::json
