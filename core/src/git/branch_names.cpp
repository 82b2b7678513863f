#include "git/branch_names.hpp"

#include <algorithm>
#include <set>

#include "git/facts.hpp"
#include "util/text.hpp"

namespace trelvin::git {

namespace asio = boost::asio;

namespace {

bool kept(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string sanitize_part(std::string_view part) {
    std::string out;
    bool in_run = false;
    for (char c : util::trim(part)) {
        if (kept(c)) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '-';
            in_run = true;
        }
    }
    auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

}  // namespace

std::string sanitize_branch_name(std::string_view text) {
    std::string out;
    while (true) {
        auto slash = text.find('/');
        std::string part = sanitize_part(text.substr(0, slash));
        if (!part.empty()) {
            if (!out.empty()) out += '/';
            out += part;
        }
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return out;
}

std::expected<std::string, std::string> valid_branch_name(std::string_view name) {
    constexpr std::string_view kOrigin = "origin/";
    if (name.starts_with(kOrigin)) name.remove_prefix(kOrigin.size());
    if (name.empty() || name.front() == '-' || name.front() == '+')
        return std::unexpected(std::string("Invalid branch name."));
    return std::string(name);
}

std::string branch_slug(std::string_view branch) {
    std::string slug(branch);
    std::replace(slug.begin(), slug.end(), '/', '-');
    return slug;
}

asio::awaitable<std::string> unique_branch_name(std::filesystem::path folder, std::string wanted) {
    std::string base = sanitize_branch_name(wanted);
    if (base.empty()) base = "agent";
    auto branches = co_await list_branches(std::move(folder));
    std::set<std::string> taken;
    if (branches) taken.insert(branches->local.begin(), branches->local.end());
    for (std::size_t n = 1;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!taken.contains(candidate)) co_return candidate;
    }
}

}  // namespace trelvin::git
