#pragma once
// Letters and digits of any script: what search words and model names are
// made of here.
#include <string>
#include <string_view>

namespace trelvin::app::tabs {

// Unicode alphabetic, or a number of any kind (decimal, letter, other).
bool is_letter_or_digit(char32_t c);

// The letters and digits of `text`, lower-cased; broken bytes dropped.
std::string letters_and_digits_lower(std::string_view text);

}  // namespace trelvin::app::tabs
