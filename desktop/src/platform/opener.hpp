#pragma once
// Opening links and revealing files for the front-end. A link opens only
// when the opener's scope lets it through; it goes to the desktop portal
// when one runs on the session bus, else to the desktop's default handler
// for its scheme. A file is revealed by the file manager on the session bus
// (org.freedesktop.FileManager1), or, when none answers, by opening its
// folder with the default handler.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git_commands/github.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/permissions.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace trelvin::desktop {

// "Not allowed to open url " followed by the url.
std::string not_allowed_to_open_url(std::string_view url);

// The url matches one of the allowed {"url": pattern} values and none of the
// denied ones; `*` in a pattern stands for any text.
bool url_in_scope(const ScopeValues& scope, std::string_view url);

// Managed state of the opener plugin. Its calls block (D-Bus, starting
// programs): run them off the main thread.
class Opener {
public:
    // `bus` is the session bus, or null when there is none; the opener keeps
    // a reference of its own.
    Opener(ScopeValues scope, GDBusConnection* bus);
    ~Opener();
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    // `with` names an installed application (its desktop id, with or without
    // ".desktop", or its program's name) to open the url with instead.
    std::expected<void, std::string> open_url(std::string_view url,
                                              const std::optional<std::string>& with) const;
    // A page the system itself opens (GitHub's sign-in pages): the
    // front-end's scope does not apply.
    std::expected<void, std::string> open_own_link(std::string_view url) const;
    // Opens a local file or folder with the desktop's default application
    // for it; the failure is the desktop's own text.
    std::expected<void, std::string> open_path(const std::filesystem::path& path) const;
    // `path` must be absolute and exist.
    std::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) const;

private:
    ScopeValues scope_;
    GDBusConnection* bus_;
};

// The system's own pages, opened through the opener.
class OwnLinkOpener final : public app::git_commands::LinkOpener {
public:
    explicit OwnLinkOpener(std::shared_ptr<const Opener> opener) : opener_(std::move(opener)) {}
    std::expected<void, std::string> open_link(const std::string& url) override {
        return opener_->open_own_link(url);
    }

private:
    std::shared_ptr<const Opener> opener_;
};

// The plugin's commands open_url {url, with?} and reveal_item_in_dir {path},
// on the managed Opener.
void add_opener_commands(const AppHandle& app);

}  // namespace trelvin::desktop
