#pragma once
// The note file commands of a notes front-end: every path is confined to the
// vault the call names, writes replace a note through a temporary sibling
// beneath the vault's descriptor, and changes to one note are taken in turn.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "files/folder.hpp"
#include "json/value.hpp"

namespace trelvin::app::notes {

using NoteAnswer = std::expected<json::ordered_json, std::string>;

// The vault joined with the folded note path, or the display form of the
// path refusal ("config error: path escapes …" / "… outside …").
std::expected<std::filesystem::path, std::string> resolve_note_path(std::string_view vault,
                                                                    std::string_view path);

// "<path>: read here, not written" unless the path's kind is Text.
std::optional<std::string> refuse_unwritable(std::string_view path);

// The byte position of the first mention of `title` in `text` that stands
// outside an open wiki link and on character boundaries; none for an empty
// title.
std::optional<std::size_t> find_plain_mention(std::string_view text, std::string_view title);

// The name "# …" heads a new note with: the last component, every trailing
// ".md" removed.
std::string heading_name(std::string_view path);

NoteAnswer write_note(std::string_view vault, std::string_view path, std::string_view content);
NoteAnswer append_note(std::string_view vault, std::string_view path, std::string_view line);
NoteAnswer delete_note(std::string_view vault, std::string_view path);
NoteAnswer rename_note(std::string_view vault, std::string_view from, std::string_view to);
// true when a mention was linked and the note written.
NoteAnswer link_mention(std::string_view vault, std::string_view path, std::string_view title);

boost::asio::awaitable<NoteAnswer> read_note(async::Runtime& runtime, std::string vault, std::string path);
boost::asio::awaitable<NoteAnswer> list_notes(async::Runtime& runtime, std::string vault);
boost::asio::awaitable<NoteAnswer> pick_vault(files::FolderChooser& chooser);

}  // namespace trelvin::app::notes
