#pragma once
// What a phone may send with its words: a few pictures and text files,
// checked and shaped for the message, and the manager job it switches or
// sets. Pure functions of the command's arguments.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace trelvin::app::phone {

inline constexpr std::size_t kMaxAttachments = 4;
inline constexpr std::size_t kAttachmentBytes = 524'288;
inline constexpr std::size_t kAttachmentNameChars = 120;
inline constexpr std::size_t kAttachmentTextChars = 20'000;
inline constexpr std::size_t kManagerJobChars = 500;

inline constexpr std::string_view kTooManyAttachments = "At most 4 attachments a message.";
inline constexpr std::string_view kPictureKinds = "Only JPEG, PNG, GIF or WebP pictures.";
inline constexpr std::string_view kPictureNotWhole = "A picture that did not arrive whole.";
inline constexpr std::string_view kAttachmentsTooBig = "Attachments are capped at 512 KB a message.";
inline constexpr std::string_view kJobNeedsWords = "A job needs words.";

struct PhoneAttachments {
    // {media_type, data, url}
    std::vector<json::ordered_json> images;
    // {name, text}
    std::vector<json::ordered_json> files;
};

// The `images` and `files` of the arguments, checked in order: the count,
// each picture, then the bytes of them all.
std::expected<PhoneAttachments, std::string> read_phone_attachments(const json::ordered_json& args);

// A file name as the message shows it: no quotes or angle brackets, control
// characters made spaces, at most 120 characters.
std::string clean_attachment_name(std::string_view name);

// {"on": bool} when `on` is a boolean, else {"text": the trimmed text cut to
// 500 characters}, refused when blank.
std::expected<json::ordered_json, std::string> read_manager_job(const json::ordered_json& args);

}  // namespace trelvin::app::phone
