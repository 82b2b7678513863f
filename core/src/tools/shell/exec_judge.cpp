#include "tools/shell/exec_judge.hpp"

#include <algorithm>
#include <filesystem>

#include "tools/shell/policy.hpp"
#include "tools/shell/words.hpp"

namespace trelvin::tools {

confine::ExecJudge exec_judge(std::vector<std::string> deny) {
    return [deny = std::move(deny)](const confine::ExecRequest& request) -> std::optional<std::string> {
        std::vector<std::string> names;
        auto add = [&](std::string_view path) {
            std::string name = std::filesystem::path(std::string(path)).filename().string();
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        };
        add(request.path);
        if (!request.argv.empty()) add(request.argv[0]);
        add(request.resolved);
        std::string args;
        for (std::size_t i = 1; i < request.argv.size(); ++i) args += " " + shell_word(request.argv[i]);
        for (const std::string& name : names) {
            const std::string line = shell_word(name) + args;
            // Every start is judged here: the line is read once against all
            // the rules, and again per rule only to name the one that hit.
            if (!denied_by(deny, line)) continue;
            for (const std::string& pattern : deny)
                if (denied_by({pattern}, line)) return pattern;
            return deny.front();  // refused all the same
        }
        return std::nullopt;
    };
}

std::string stopped_text(std::string_view line, std::string_view rule) {
    return "Trelvin stopped `" + std::string(line) + "` (deny rule `" + std::string(rule) + "`)";
}

}  // namespace trelvin::tools
