#pragma once
// The models a local Ollama server offers. The server is a program the
// person runs at an address they give; nothing but the model-list request
// is sent there.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "notes/note_files.hpp"

namespace trelvin::app::notes {

inline constexpr std::chrono::milliseconds kModelListLimit{3000};
// A reply past this is no model list.
inline constexpr std::size_t kModelListCap = std::size_t{16} << 20;

// `base_url` without its trailing "/"s, then `path`.
std::string ollama_url(std::string_view base_url, std::string_view path);

// The names of {"models":[{"name"},…]} in the server's order, whatever the
// status; else "Ollama at {base_url as given}: {why}".
boost::asio::awaitable<NoteAnswer> ollama_models(std::string base_url,
                                                 std::chrono::milliseconds limit = kModelListLimit);

}  // namespace trelvin::app::notes
