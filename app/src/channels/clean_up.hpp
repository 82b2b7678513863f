#pragma once
// The start-up clean-up of the channel-files folder over the one registry
// of staged uploads.
#include <filesystem>
#include <memory>
#include <utility>

#include "channels/uploads.hpp"

namespace trelvin::app::channels {

// The work files left in the channel-files folder. Blocking.
class ChannelFiles {
public:
    virtual ~ChannelFiles() = default;
    virtual void clean_up_channel_files() = 0;
};

class NullChannelFiles final : public ChannelFiles {
public:
    void clean_up_channel_files() override {}
};

class ChannelFilesCleanUp final : public ChannelFiles {
public:
    ChannelFilesCleanUp(std::shared_ptr<StagedUploads> uploads, std::filesystem::path files_dir)
        : uploads_(std::move(uploads)), files_dir_(std::move(files_dir)) {}
    void clean_up_channel_files() override {
        uploads_->clean_up(files_dir_, std::filesystem::file_time_type::clock::now());
    }

private:
    std::shared_ptr<StagedUploads> uploads_;
    std::filesystem::path files_dir_;
};

}  // namespace trelvin::app::channels
