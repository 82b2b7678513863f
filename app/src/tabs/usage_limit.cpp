#include "tabs/usage_limit.hpp"

#include <pcre2.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <charconv>
#include <memory>
#include <utility>

#include "channels/turn_hooks.hpp"
#include "events/tab_message.hpp"
#include "sessions/manager.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

constexpr std::string_view kLimitPattern = R"((?i)you[’']ve hit your [^\n]*?limit[^\n]*\s*$)";
constexpr std::string_view kResetPattern =
    R"((?i)(?:resets|try again at)\s+(\d{1,2})(?::(\d{2}))?\s*([ap])\.?\s?m\b)";

struct Pattern {
    pcre2_code* code = nullptr;
    explicit Pattern(std::string_view text, const char* name) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                             PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
        if (!code) std::fprintf(stderr, "warning: the %s does not compile\n", name);
    }
    ~Pattern() { pcre2_code_free(code); }
};

struct Match {
    std::size_t start = 0;
    std::vector<std::optional<std::string_view>> groups;
};

std::optional<Match> search(const Pattern& pattern, std::string_view text) {
    if (!pattern.code) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(pattern.code, nullptr), &pcre2_match_data_free);
    // Text that is not UTF-8 is matched as no notice.
    const int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               data.get(), nullptr);
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    Match m;
    m.start = ov[0];
    for (int i = 1; i < rc; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            m.groups.emplace_back(std::nullopt);
        else
            m.groups.emplace_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return m;
}

const Pattern& limit_pattern() {
    static const Pattern pattern(kLimitPattern, "limit pattern");
    return pattern;
}
const Pattern& reset_pattern() {
    static const Pattern pattern(kResetPattern, "reset pattern");
    return pattern;
}

// The text from the start of its last non-blank line: the notice stands on
// it, and matching the whole of a long reply would cost too much.
std::string_view last_line(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t nl = text.rfind('\n', end - 1);
        const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        if (!util::trim(text.substr(begin, end - begin)).empty()) return text.substr(begin);
        if (nl == std::string_view::npos) break;
        end = nl;
    }
    return {};
}

std::optional<int> number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    int value = 0;
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || p != text->data() + text->size()) return std::nullopt;
    return value;
}

// Today's local date at that time of day; none in a daylight-saving gap,
// the earlier of the two in a repeated hour.
std::optional<std::time_t> local_moment(std::time_t now, int hour, int minute) {
    std::tm today{};
    localtime_r(&now, &today);
    std::optional<std::time_t> best;
    for (int dst : {0, 1}) {
        std::tm want = today;
        want.tm_hour = hour;
        want.tm_min = minute;
        want.tm_sec = 0;
        want.tm_isdst = dst;
        const std::time_t t = std::mktime(&want);
        if (t == static_cast<std::time_t>(-1)) continue;
        std::tm back{};
        localtime_r(&t, &back);
        // mktime moves a time that does not exist; such a result is refused.
        if (back.tm_hour != hour || back.tm_min != minute || back.tm_mday != today.tm_mday) continue;
        if (!best || t < *best) best = t;
    }
    return best;
}

boost::asio::awaitable<void> limit_retry_task(TabServices& services, sessions::SessionPtr tab,
                                              std::uint64_t turn, std::string prompt, std::time_t moment,
                                              std::chrono::seconds poll) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The wall clock, read again after each nap: a machine that slept through
    // the moment retries soon after it wakes.
    while (std::time(nullptr) < moment) {
        timer.expires_after(poll);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    {
        std::lock_guard lock(tab->turn_mutex);
        if (tab->turn != turn) co_return;
    }
    {
        auto state = co_await tab->state.read();
        if (state->status == sessions::TabStatus::Working || state->status == sessions::TabStatus::Blocked)
            co_return;
    }
    events::emit_tab_message(services.events(), {tab->id, retry_message(prompt), std::nullopt, std::nullopt});
}

}  // namespace

std::optional<std::time_t> LimitStreaks::usage_limit_reset(const std::string& tab, std::string_view text,
                                                           std::time_t now) {
    std::lock_guard lock(mutex_);
    const std::string_view line = last_line(text);
    const auto limit = search(limit_pattern(), line);
    if (!limit) {
        streaks_.erase(tab);
        return std::nullopt;
    }
    const std::string_view notice = line.substr(limit->start);
    std::optional<std::time_t> moment;
    if (const auto reset = search(reset_pattern(), notice); reset && reset->groups.size() >= 3) {
        const auto hour = number(reset->groups[0]);
        const auto minute = reset->groups[1] ? number(reset->groups[1]) : std::optional<int>(0);
        if (hour && minute && *minute <= 59) {
            const bool pm = reset->groups[2] && (*reset->groups[2] == "p" || *reset->groups[2] == "P");
            if (auto at = local_moment(now, *hour % 12 + (pm ? 12 : 0), *minute)) {
                if (now >= *at) *at += 24 * 60 * 60;
                moment = *at + 120;
            }
        }
    }
    if (!moment) {
        std::string lower(notice);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("monthly") != std::string::npos) {
            streaks_.erase(tab);
            return std::nullopt;
        }
        moment = now + 1800;
    }
    if (++streaks_[tab] > kMaxRetriesInARow) return std::nullopt;
    return moment;
}

LimitStreaks& limit_streaks() {
    static LimitStreaks streaks;
    return streaks;
}

std::string retry_message(std::string_view prompt) {
    if (prompt.find(kRetryNote) != std::string_view::npos) return std::string(prompt);
    // The retried turn still answers the channel item of the header.
    if (const auto newline = prompt.find('\n');
        newline != std::string_view::npos && channels::parse_channel_header(prompt))
        return std::string(prompt.substr(0, newline)) + "\n" + std::string(kRetryNote) + "\n" +
               std::string(prompt.substr(newline + 1));
    return std::string(kRetryNote) + "\n\n" + std::string(prompt);
}

void schedule_limit_retry(TabServices& services, sessions::SessionPtr tab, std::uint64_t turn,
                          std::string prompt, std::time_t moment, std::chrono::seconds poll) {
    services.manager().runtime().spawn(
        limit_retry_task(services, std::move(tab), turn, std::move(prompt), moment, poll));
}

}  // namespace trelvin::app::tabs
