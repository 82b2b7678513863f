/*
 * Checks what a phone sends with a message and rebuilds it as fresh JSON holding only the expected
 * fields. Pictures must be of a listed type and decode as base64, whereas file texts and names are
 * cut or cleaned rather than refused. Both add to one byte total, judged at the end. A separate
 * reader shapes a manager's job into either a switch or a text.
 */
#include "phone/attachments.hpp"

#include <algorithm>
#include <array>

#include "util/base64.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::phone {

namespace {

constexpr std::array<std::string_view, 4> kPictureTypes = {"image/png", "image/gif", "image/jpeg",
                                                           "image/webp"};

// A static value, so that `array_member` can return a reference even when the member is missing or
// is no array.
const json::ordered_json& empty_array() {
    static const json::ordered_json empty = json::ordered_json::array();
    return empty;
}

const json::ordered_json& array_member(const json::ordered_json& args, const char* key) {
    if (!args.is_object()) return empty_array();
    const auto it = args.find(key);
    return it != args.end() && it->is_array() ? *it : empty_array();
}

// Null tells a missing or non-text member from an empty text. The pointer leads into `value` and
// lasts only as long as it does.
const std::string* text_member(const json::ordered_json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string_view text_or_empty(const json::ordered_json& value, const char* key) {
    const std::string* text = text_member(value, key);
    return text ? std::string_view(*text) : std::string_view();
}

}  // namespace

// Quotes and angle brackets vanish without using up the limit, while a control character becomes a
// space that counts: `a<b>` followed by a newline gives "ab " and three kept characters.
std::string clean_attachment_name(std::string_view name) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < name.size() && kept < kAttachmentNameChars;) {
        std::size_t length = 1;
        char32_t value = static_cast<unsigned char>(name[pos]);
        // A byte that does not decode is taken alone with its own value, so the loop always
        // advances; a stray 0x85 then falls in the control range below and becomes a space.
        if (value >= 0x80) {
            if (const auto decoded = util::decode_utf8(name, pos)) {
                value = decoded->value;
                length = decoded->length;
            }
        }
        const std::string_view piece = name.substr(pos, length);
        pos += length;
        if (value == '"' || value == '<' || value == '>') continue;
        if (value < 32 || (value >= 127 && value <= 159))
            out += ' ';
        else
            out += piece;
        ++kept;
    }
    return out;
}

std::expected<PhoneAttachments, std::string> read_phone_attachments(const json::ordered_json& args) {
    const json::ordered_json& images = array_member(args, "images");
    const json::ordered_json& files = array_member(args, "files");
    // The count is tested before any picture is decoded, so an overlong list costs no decoding.
    if (images.size() + files.size() > kMaxAttachments)
        return std::unexpected(std::string(kTooManyAttachments));

    PhoneAttachments out;
    // Counts pictures by their decoded size and files by their text after cutting, not by the size
    // of the JSON that came in.
    std::size_t total = 0;
    for (const json::ordered_json& image : images) {
        const std::string_view media_type = text_or_empty(image, "media_type");
        if (std::find(kPictureTypes.begin(), kPictureTypes.end(), media_type) == kPictureTypes.end())
            return std::unexpected(std::string(kPictureKinds));
        const std::string_view data = text_or_empty(image, "data");
        // Only the count of the bytes is kept; the text travels on.
        const auto decoded = util::base64_decode_checked(data, util::Base64::Standard);
        if (!decoded) return std::unexpected(std::string(kPictureNotWhole));
        total += decoded->size();
        json::ordered_json shaped = json::ordered_json::object();
        shaped["media_type"] = std::string(media_type);
        shaped["data"] = std::string(data);
        std::string url = "data:";
        // The 8 is the length of ";base64,": for "image/png" and 4 characters of data the url
        // takes 5 + 9 + 8 + 4 = 26.
        url.reserve(url.size() + media_type.size() + 8 + data.size());
        url += media_type;
        url += ";base64,";
        url += data;
        shaped["url"] = std::move(url);
        out.images.push_back(std::move(shaped));
    }
    for (const json::ordered_json& file : files) {
        const std::string* name = text_member(file, "name");
        std::string text = util::take_chars(text_or_empty(file, "text"), kAttachmentTextChars);
        total += text.size();
        json::ordered_json shaped = json::ordered_json::object();
        // Only a missing or non-text name becomes "file"; one that is empty, or empty after
        // cleaning, stays empty.
        shaped["name"] = name ? clean_attachment_name(*name) : std::string("file");
        shaped["text"] = std::move(text);
        out.files.push_back(std::move(shaped));
    }
    // A total of exactly the limit still passes.
    if (total > kAttachmentBytes) return std::unexpected(std::string(kAttachmentsTooBig));
    return out;
}

std::expected<json::ordered_json, std::string> read_manager_job(const json::ordered_json& args) {
    if (args.is_object()) {
        const auto on = args.find("on");
        // A boolean "on" wins and any "text" beside it is ignored; an "on" of another type falls
        // through to the text.
        if (on != args.end() && on->is_boolean()) return json::ordered_json{{"on", on->get<bool>()}};
    }
    const std::string_view text = util::trim(text_or_empty(args, "text"));
    if (text.empty()) return std::unexpected(std::string(kJobNeedsWords));
    json::ordered_json job = json::ordered_json::object();
    // Cut after trimming, so leading blanks do not use up the allowed characters.
    job["text"] = util::take_chars(text, kManagerJobChars);
    return job;
}

}  // namespace trelvin::app::phone
