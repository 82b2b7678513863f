#pragma once
// The files of channel messages: staging an upload in chunks, sealing a
// message's staged files into the channel's folder, serving them back in
// chunks, and the start-up clean-up of left-over work files. Every file is
// created 0600 (folders 0700) and never through a symbolic link.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "channels/store.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "process/fd.hpp"

namespace trelvin::app::channels {

inline constexpr std::uint64_t kMaxUploadBytes = 25ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxStagedBytes = 100ull * 1024 * 1024;
inline constexpr std::size_t kMaxStagedFiles = 200;
inline constexpr std::size_t kMaxUploadNameChars = 120;
// Beyond 120 characters, a name is also kept within a file name's limit
// once the stamp and token go in front of it.
inline constexpr std::size_t kMaxUploadNameBytes = 200;
inline constexpr std::size_t kFileChunkBytes = 384 * 1024;
// Left-over work files older than this are removed at start.
inline constexpr std::chrono::seconds kStaleUploadAge{3600};

// One file of a message as the post names it.
struct Attachment {
    std::string name;
    std::string upload;
};
json::ReadResult<void> read_value(const json::Node& node, Attachment& out);

// The staged files that may still be posted, by path, with their sizes;
// only the staging limits read it.
class StagedUploads {
public:
    // Appends one chunk to the staged file of `token` in channel `id`;
    // the file's size after it.
    std::expected<std::uint64_t, std::string> stage_chunk(const std::filesystem::path& files_dir,
                                                          const std::string& id, const std::string& token,
                                                          std::string_view bytes);
    void forget(const std::filesystem::path& staged);
    void remember(const std::filesystem::path& staged, std::uint64_t size);
    // Drops the entries below `files_dir`, deletes the ".up-" and ".seal-"
    // files of its channel folders older than kStaleUploadAge at `now` and
    // registers the younger ".up-" files again. Blocking.
    void clean_up(const std::filesystem::path& files_dir, std::filesystem::file_time_type now);
    // The registered entries, for the start-up clean-up's callers and tests.
    std::map<std::filesystem::path, std::uint64_t> entries();

private:
    std::mutex mutex_;  // "staged uploads"; taken alone
    std::map<std::filesystem::path, std::uint64_t> sizes_;
};

// A token of 8 to 64 ASCII letters and digits, as its staged file in
// `folder`.
std::expected<std::filesystem::path, std::string> stage_upload_name(const std::filesystem::path& folder,
                                                                    std::string_view token);
std::expected<std::string, std::string> clean_upload_name(std::string_view name);
// open(2) of `path` with `flags` that never follows a link in its last
// component.
std::expected<process::UniqueFd, std::string> open_no_follow(const std::filesystem::path& path, int flags,
                                                             mode_t mode = 0600);

// The staged files of a message moved to their final names, in order;
// nothing is kept on a failure.
std::expected<std::vector<std::string>, std::string> seal_channel_uploads(
    StagedUploads& uploads, const std::filesystem::path& files_dir, const std::string& id,
    const std::vector<Attachment>& attachments);
// Sealed files put back under their staged names and registered again, for
// a post that must be confirmed first; a file that cannot go back is deleted.
void restage_sealed_uploads(StagedUploads& uploads, const std::filesystem::path& files_dir,
                            const std::string& id, const std::vector<Attachment>& attachments,
                            const std::vector<std::string>& sealed);
void unstage_uploads(StagedUploads& uploads, const std::filesystem::path& files_dir, const std::string& id,
                     const std::vector<std::string>& tokens);

bool channel_is_open(ChannelStore& store, const std::string& id);
bool channel_has_file(ChannelStore& store, const std::string& id, const std::string& path);
// {"mime", "size", "data"}: up to kFileChunkBytes of an image of the
// channel from `offset`.
std::expected<json::ordered_json, std::string> channel_file_chunk(ChannelStore& store, const std::string& id,
                                                                  const std::string& path,
                                                                  std::uint64_t offset);

}  // namespace trelvin::app::channels
