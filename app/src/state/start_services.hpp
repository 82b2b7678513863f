#pragma once
// What the session manager's start asks of the application as it stands: a
// new tab, and a restored one stored without its agent, get the agent
// `create_agent` gives a tab asked for none; channels.json is loaded into
// the channel store, discussions.json into the discussions list and
// reviews.json into the review store. The other
// operations stay null until their subsystems land
// (desktop/src/startup/services.cpp says which).
#include <filesystem>
#include <memory>
#include <string>

#include "channels/store.hpp"
#include "discussions/store.hpp"
#include "review/store.hpp"
#include "sessions/start.hpp"
#include "tabs/agent_list.hpp"

namespace trelvin::app::state {

class AppStartServices final : public sessions::NullStartServices {
public:
    explicit AppStartServices(std::shared_ptr<review::ReviewStore> reviews = nullptr)
        : reviews_(std::move(reviews)) {}
    std::string default_agent(const config::Config& config) override {
        return tabs::pick_default_agent(config);
    }
    void restore_reviews(const std::filesystem::path& file) override {
        if (reviews_) review::read_review_record(*reviews_, file);
    }
    void restore_channels(const std::filesystem::path& file) override {
        channels_ = channels::load_channels(file);
    }
    std::shared_ptr<channels::ChannelStore> restored_channels() const override { return channels_; }
    void restore_discussions(const std::filesystem::path& file) override {
        discussions_ = discussions::load_discussions(file);
    }
    std::shared_ptr<discussions::Discussions> restored_discussions() const override { return discussions_; }

private:
    std::shared_ptr<review::ReviewStore> reviews_;
    std::shared_ptr<channels::ChannelStore> channels_;
    std::shared_ptr<discussions::Discussions> discussions_;
};

}  // namespace trelvin::app::state
