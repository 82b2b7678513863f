#pragma once
// The yearly summaries the front-end draws: one folder per year in the
// configuration folder's `wrapped`, holding the snapshot `wrapped.json` and
// the post, story and buddy PNG images; and the PNG payloads the window
// sends, as a data URL or bare base64. Every function here touches files
// only and blocks: callers run it on the blocking pool. Nothing is kept in
// memory between calls.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::app::sharing {

using WrappedAnswer = std::expected<json::ordered_json, std::string>;

// The PNG file's bytes: any number of leading "data:image/png;base64,"
// stripped, then strict padded base64 of the standard alphabet ("not a PNG: "
// and the decoder's fault), then the 8-byte signature ("not a PNG").
std::expected<std::string, std::string> decode_png_data_url(std::string_view payload);

// `wrapped` in the configuration folder.
std::filesystem::path wrapped_folder();

// Every year folder's parsed wrapped.json, highest top-level integer
// "year" first, those without one last, otherwise in listing order. Never
// fails: what cannot be read is left out.
json::ordered_json wrapped_list(const std::filesystem::path& folder);

// Whether a save of `year` is allowed on the local date of the instant
// `now_s` (seconds since the epoch): in December of the year or January of
// the next. None when allowed, else the frozen sentence.
std::optional<std::string> wrapped_frozen(std::int32_t year, std::int64_t now_s);

// Writes the images (post, story, then buddy when given) and the snapshot
// with "year" set. Each file is replaced whole, so a failure leaves it old
// or new; the first failure ends the save and wrapped.json stays as it was.
// The save window is read from the system's clock.
WrappedAnswer wrapped_save(const std::filesystem::path& folder, std::int32_t year,
                           json::ordered_json snapshot, std::string_view post, std::string_view story,
                           std::optional<std::string_view> buddy);

// The stored image as padded base64 ("unknown image {}" for a kind other
// than post, story or buddy).
WrappedAnswer wrapped_image(const std::filesystem::path& folder, std::int32_t year, std::string_view kind);

// Removes the year's folder (a link in its place: the link alone); null
// when there is nothing there.
WrappedAnswer wrapped_delete(const std::filesystem::path& folder, std::int32_t year);

// `trelvin-share` in TMPDIR, or in /tmp when that is unset.
std::filesystem::path share_folder();

// "-", ASCII letters and digits of `name`, at most 60; "trelvin-wrapped"
// when none is left.
std::string share_file_stem(std::string_view name);

// Decodes the payload and writes it as "<stem>.png" in the share folder,
// which must be a folder of this user's that nobody else can reach (made
// 0700 when missing); the file is opened without following a link. There
// is no share sheet on this system: a written file still ends with "The
// share sheet is macOS only.".
WrappedAnswer share_png(const std::filesystem::path& share_dir, std::string_view name, std::string_view png);

}  // namespace trelvin::app::sharing
