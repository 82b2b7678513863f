/*
 * Works out which commands a git command line makes git start, and whether the command leaves such
 * a command in git's configuration for later runs. Both entry points first use global_options to
 * find the subcommand, and everything after that works with indexes into the same argument span.
 * git_command_texts passes one GitTexts through the helpers for settings, environment and
 * subcommand options; they append readable commands to its lines and set hidden where a program
 * cannot be read from the text. Settings from -c, clone, git config and the environment meet in
 * judge_setting, so a key is treated alike wherever it comes from. git_plants_program reuses that
 * judgement through setting_starts_programs, on a GitTexts of its own.
 */
#include "tools/shell/git_texts.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "util/ascii.hpp"

namespace trelvin::tools {
namespace {

using Args = std::span<const ShellArg>;

// Settings whose value git runs as a command (through sh, usually with
// arguments of its own after it). A `*` stands for the subsection.
constexpr std::array<std::string_view, 39> kCommandKeys = {"core.sshcommand",
                                                           "core.editor",
                                                           "core.pager",
                                                           "core.askpass",
                                                           "core.fsmonitor",
                                                           "core.alternaterefscommand",
                                                           "core.gitproxy",
                                                           "sequence.editor",
                                                           "diff.external",
                                                           "gpg.program",
                                                           "gpg.*.program",
                                                           "gpg.ssh.defaultkeycommand",
                                                           "interactive.difffilter",
                                                           "sendemail.sendmailcmd",
                                                           "sendemail.smtpserver",
                                                           "sendemail.tocmd",
                                                           "sendemail.cccmd",
                                                           "sendemail.headercmd",
                                                           "instaweb.httpd",
                                                           "tar.*.command",
                                                           "uploadpack.packobjectshook",
                                                           "diff.*.command",
                                                           "diff.*.textconv",
                                                           "difftool.*.cmd",
                                                           "difftool.*.path",
                                                           "mergetool.*.cmd",
                                                           "mergetool.*.path",
                                                           "merge.*.driver",
                                                           "filter.*.clean",
                                                           "filter.*.smudge",
                                                           "filter.*.process",
                                                           "browser.*.cmd",
                                                           "browser.*.path",
                                                           "man.*.cmd",
                                                           "man.*.path",
                                                           "remote.*.uploadpack",
                                                           "remote.*.receivepack",
                                                           "credential.helper",
                                                           "credential.*.helper"};

// The key with its subsection (which may hold dots) as `*`, lower-cased.
std::string key_shape(std::string_view key) {
    std::string lower = util::ascii_lower(key);
    // Only the outer dots count: "diff.a.b.textconv" has its first dot at 4 and its last at 8,
    // which gives "diff.*.textconv". A key with one dot or none has no subsection and comes back
    // merely lower-cased.
    auto first = lower.find('.');
    auto last = lower.rfind('.');
    if (first == std::string::npos || first == last) return lower;
    return lower.substr(0, first) + ".*" + lower.substr(last);
}

// Looks the key up by its shape, so "Diff.Foo.TextConv" is found as "diff.*.textconv". The pager
// family is tested by prefix because its last part is a subcommand's name and cannot be listed.
bool command_key(std::string_view key) {
    std::string shape = key_shape(key);
    if (shape.starts_with("pager.")) return true;  // pager.<subcommand>
    return std::find(kCommandKeys.begin(), kCommandKeys.end(), shape) != kCommandKeys.end();
}

// Whether the value reads as a git boolean, in any case. The empty text counts as one, which also
// covers a setting given without '='.
bool boolean_text(std::string_view value) {
    std::string v = util::ascii_lower(value);
    for (std::string_view b : {"", "true", "false", "yes", "no", "on", "off", "0", "1"})
        if (v == b) return true;
    return false;
}

// Compares without regard to case; a text shorter than five characters is simply unequal, since
// substr cuts the count to what is there.
bool starts_with_ext(std::string_view text) { return util::ascii_lower(text.substr(0, 5)) == "ext::"; }

// An ext:: URL's command as argv: words cut at spaces, "% " a space and "%%"
// a percent sign; %s, %S and %G stand for what git fills in.
std::string ext_line(std::string_view url) {
    // Starts with one empty word so that back() is valid from the first character on. "ext::sh -c
    // a% b %S" becomes the words sh, -c, "a b" and x; the scan begins at 5, behind "ext::".
    std::vector<std::string> words(1);
    for (std::size_t i = 5; i < url.size(); ++i) {
        char c = url[i];
        if (c == '%' && i + 1 < url.size()) {
            // Takes the character after the percent sign as well, so an escaped space never
            // reaches the branch that cuts words. A lone '%' at the very end fails the length test
            // above and is kept as it is.
            char n = url[++i];
            words.back() += n == ' ' || n == '%' ? std::string(1, n) : std::string("x");
        } else if (c == ' ') {
            // A new word opens only when the current one holds something, so a run of spaces cuts
            // once. A space at the end therefore leaves one empty word, which is dropped after the
            // loop.
            if (!words.back().empty()) words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    if (words.back().empty()) words.pop_back();
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        line += shell_word(w);
    }
    return line;
}

// Records a command in two forms: "less" gives "less x" and then "less". An empty command adds
// nothing, as a line of just " x" would name no program.
void add_command(GitTexts& out, std::string text) {
    if (text.empty()) return;
    // git hands such commands arguments of its own (a file, a host): a rule
    // on `rm *` must meet `rm` given alone.
    out.lines.push_back(text + " x");
    // Must come after the line above, which still reads text; the move leaves it unspecified.
    out.lines.push_back(std::move(text));
}

// Joins the words from `from` on, each passed through shell_word, for arguments that follow an
// alias and have to remain separate words. A start at or past the end gives an empty string.
std::string quoted_rest(Args args, std::size_t from) {
    std::string line;
    for (std::size_t k = from; k < args.size(); ++k) {
        if (!line.empty()) line += ' ';
        line += shell_word(args[k].text);
    }
    return line;
}

// Joins the words as they are, without shell_word. A whole command handed over as one argument,
// such as 'rm -rf x' after submodule foreach, is thus read as a command line and not as one quoted
// word.
std::string plain_rest(Args args, std::size_t from) {
    std::string line;
    for (std::size_t k = from; k < args.size(); ++k) {
        if (!line.empty()) line += ' ';
        line += args[k].text;
    }
    return line;
}

// One setting, from -c, clone's --config or git config. `sub` and `rest`
// are the subcommand and the words after it, for aliases.
void judge_setting(GitTexts& out, std::string_view key, std::string_view value, bool opaque,
                   std::string_view sub, Args args, std::size_t rest) {
    std::string lower = util::ascii_lower(key);
    // Comes before any test of the key, since an ext:: URL can be the value of settings that are
    // not commands themselves, such as a remote's url. The function goes on afterwards, so one
    // setting may add several lines.
    if (starts_with_ext(value)) out.lines.push_back(ext_line(value));
    // url.<ext::…>.insteadOf turns a plain name into an ext:: URL.
    if (lower.starts_with("url.") && (lower.ends_with(".insteadof") || lower.ends_with(".pushinsteadof"))) {
        // Cut from key and not from lower, so the command keeps its letter case. For "url.ext::foo
        // bar.insteadOf" the base is "ext::foo bar". With "url.insteadOf" the last dot is at 3 and
        // the count wraps round to the rest of the text, giving "insteadOf", which is no ext::
        // URL.
        std::string_view base = key.substr(4, key.rfind('.') - 4);
        if (starts_with_ext(base)) out.lines.push_back(ext_line(base));
    }
    // Hooks from another folder, or settings read from another file: the
    // programs they start are out of sight.
    const bool elsewhere = (lower == "core.hookspath" && value != "/dev/null") || lower == "include.path" ||
                           (lower.starts_with("includeif.") && lower.ends_with(".path"));
    if (elsewhere) {
        out.hidden = true;
        return;
    }
    bool alias = lower.starts_with("alias.");
    // submodule.<name>.update runs a command only when it begins with '!'.
    bool update = lower.starts_with("submodule.") && lower.ends_with(".update");
    if (!alias && !update && !command_key(key)) return;
    // Tested after the key, so an undecodable value hides something only where that value would be
    // run.
    if (opaque) {
        out.hidden = true;
        return;
    }
    // For this key a boolean switches git's own monitor on or off; any other value is the path of
    // a hook to run.
    if (lower == "core.fsmonitor" && boolean_text(value)) return;
    if (alias) {
        // Alias names ignore case, as git's do. With alias.x set to "!rm -rf" and the call "x
        // build", the lines are "rm -rf build" and "rm -rf". An alias that is not called is
        // recorded too, only without a tail.
        bool called = util::ascii_lower(key.substr(6)) == util::ascii_lower(sub);
        std::string tail = called ? quoted_rest(args, rest) : std::string();
        std::string line =
            value.starts_with('!') ? std::string(value.substr(1)) : "git " + std::string(value);
        if (!tail.empty()) out.lines.push_back(line + " " + tail);
        out.lines.push_back(std::move(line));
        return;
    }
    // Without '!' the value is one of git's update modes, such as rebase or merge, and not a
    // command.
    if (update && !value.starts_with('!')) return;
    // The '!' marks a shell command and is no part of it; left in place, it would keep a rule from
    // matching the program's name.
    add_command(out, std::string(value.starts_with('!') ? value.substr(1) : value));
}

// Cuts at the first '=', so later ones stay in the value: "core.pager=less --x=1" has the value
// "less --x=1". The case without '=' needs its own branch, because npos + 1 is 0 and would return
// the whole text as the value.
void split_setting(GitTexts& out, const ShellArg& arg, std::string_view sub, Args args, std::size_t rest) {
    std::string_view kv = arg.text;
    auto eq = kv.find('=');
    judge_setting(out, kv.substr(0, eq), eq == std::string_view::npos ? "" : kv.substr(eq + 1), arg.opaque,
                  sub, args, rest);
}

// A long option's value when `arg` names it, by any abbreviation:
// "--name=value" or "--name" followed by the value.
std::optional<std::string> long_value(Args args, std::size_t& k, std::string_view name) {
    std::string_view a = args[k].text;
    if (!a.starts_with("--") || a.size() < 3) return std::nullopt;
    // For "--exec=make" the '=' is at 6, so four characters from 2 on give "exec". Matching goes
    // by prefix, so "--upl" is taken for upload-pack as well.
    std::string_view given = a.substr(2, a.find('=') == std::string_view::npos ? a.npos : a.find('=') - 2);
    if (!name.starts_with(given)) return std::nullopt;
    if (auto eq = a.find('='); eq != std::string_view::npos) return std::string(a.substr(eq + 1));
    // Moves k onto the value's word, so the caller continues behind it and args[k].opaque speaks
    // of the value. When nothing is returned, k has not moved.
    if (k + 1 < args.size()) return args[++k].text;
    return std::nullopt;
}

// A short option's value: "-xvalue", or "-x" followed by the value, also
// at the end of a cluster.
std::optional<std::string> short_value(Args args, std::size_t& k, char letter, bool attached_only = false) {
    std::string_view a = args[k].text;
    if (a.size() < 2 || a[0] != '-' || a[1] == '-') return std::nullopt;
    auto at = a.find(letter, 1);
    if (at == std::string_view::npos) return std::nullopt;
    // "-xmake" gives "make". If the letter ends the cluster, the value is the next word and k
    // moves onto it, as in long_value.
    if (at + 1 < a.size()) return std::string(a.substr(at + 1));
    if (attached_only) return std::nullopt;
    if (k + 1 < args.size()) return args[++k].text;
    return std::nullopt;
}

// Returns args.size() when only options are left, so the result has to be checked before it is
// used as an index.
std::size_t first_operand_from(Args args, std::size_t k) {
    while (k < args.size() && args[k].text.starts_with('-')) ++k;
    return k;
}

// The subcommand's own options that take a command.
void subcommand_texts(GitTexts& out, std::string_view sub, Args args, std::size_t at) {
    // Subcommands that talk to another repository and can name the program to run at the other
    // end.
    const bool transfer = sub == "fetch" || sub == "pull" || sub == "clone" || sub == "ls-remote" ||
                          sub == "archive" || sub == "push" || sub == "send-pack" || sub == "fetch-pack" ||
                          sub == "remote" || sub == "submodule";
    for (std::size_t k = at + 1; k < args.size(); ++k) {
        std::optional<std::string> text;
        if (transfer) {
            for (std::string_view name : {"upload-pack", "receive-pack", "exec"}) {
                std::size_t j = k;
                // Works on the copy j and commits it to k only on a match; the loop's own ++k then
                // steps past the value.
                if ((text = long_value(args, j, name))) {
                    k = j;
                    break;
                }
            }
            // Limited to these two because -u means something else elsewhere: for push it sets the
            // upstream branch.
            if (!text && (sub == "clone" || sub == "ls-remote")) text = short_value(args, k, 'u');
            if (!text && sub == "clone") {
                std::size_t j = k;
                std::optional<std::string> kv = long_value(args, j, "config");
                if (!kv) kv = short_value(args, j, 'c');
                if (kv) {
                    k = j;
                    // k already stands on the word that holds the setting, so the flag is that
                    // word's own. args.size() as the rest leaves an alias without a tail, since
                    // clone's remaining words are not its arguments.
                    split_setting(out, ShellArg{*kv, args[k].opaque}, sub, args, args.size());
                    // split_setting has recorded what there is to record, and text is still empty
                    // here.
                    continue;
                }
            }
        } else if (sub == "filter-branch") {
            for (std::string_view name : {"env-filter", "tree-filter", "index-filter", "parent-filter",
                                          "msg-filter", "commit-filter", "tag-name-filter", "setup"}) {
                std::size_t j = k;
                if ((text = long_value(args, j, name))) {
                    k = j;
                    break;
                }
            }
        } else if (sub == "rebase") {
            std::size_t j = k;
            if (!(text = long_value(args, j, "exec"))) text = short_value(args, j, 'x');
            k = j;
        } else if (sub == "difftool") {
            std::size_t j = k;
            if (!(text = long_value(args, j, "extcmd"))) text = short_value(args, j, 'x');
            k = j;
        } else if (sub == "grep") {
            std::string_view a = args[k].text;
            // The '=' is required because git grep never takes this value from the next word;
            // long_value alone would take the search pattern for a pager.
            if (a.starts_with("--") && a.find('=') != std::string_view::npos) {
                std::size_t j = k;
                text = long_value(args, j, "open-files-in-pager");
            } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
                // -O takes only a value joined to it; -e, -f, -A… take the
                // rest of the cluster as theirs.
                for (std::size_t c = 1; c < a.size(); ++c) {
                    // In "-nOless" the scan passes n and finds "less" behind O. In "-eOless" it
                    // stops at e, because "Oless" is then the pattern.
                    if (std::string_view("efABCm").find(a[c]) != std::string_view::npos) break;
                    if (a[c] == 'O') {
                        if (c + 1 < a.size()) text = std::string(a.substr(c + 1));
                        break;
                    }
                }
            }
        }
        if (!text) continue;
        // Here k is on the word that held the value, joined or separate. The readable text is
        // still recorded below, so a deny rule can match it as well.
        if (args[k].opaque) out.hidden = true;
        add_command(out, std::move(*text));
    }
    if (sub == "bisect") {
        std::size_t run = first_operand_from(args, at + 1);
        // Everything after "run" is the command, its own options included, so no dashes are
        // skipped there.
        if (run < args.size() && args[run].text == "run") out.lines.push_back(plain_rest(args, run + 1));
    }
    if (sub == "submodule") {
        for (std::size_t k = at + 1; k < args.size(); ++k)
            if (args[k].text == "foreach") {
                // Options of foreach itself, such as --recursive, are skipped: "foreach
                // --recursive 'make clean'" gives "make clean".
                out.lines.push_back(plain_rest(args, first_operand_from(args, k + 1)));
                break;
            }
    }
    if (sub == "config") {
        // git config [options] [set|add] KEY VALUE
        static constexpr std::array<std::string_view, 7> kValued = {
            "-f", "--file", "--blob", "--type", "--default", "--comment", "--value"};
        std::vector<std::size_t> operands;
        for (std::size_t k = at + 1; k < args.size(); ++k) {
            std::string_view a = args[k].text;
            if (std::find(kValued.begin(), kValued.end(), a) != kValued.end()) {
                // Steps over the option's value, which would otherwise count as the key and shift
                // the operands by one.
                ++k;
                continue;
            }
            if (!a.starts_with('-')) operands.push_back(k);
        }
        std::size_t first = 0;
        // A configuration key always holds a dot, so a first operand of "set" or "add" can only be
        // the verb.
        if (!operands.empty() && (args[operands[0]].text == "set" || args[operands[0]].text == "add"))
            first = 1;
        // "config core.pager less" has two operands and is judged from 0; "config set core.pager
        // less" has three and is judged from 1. With fewer, no value is written and there is
        // nothing to judge.
        if (operands.size() >= first + 2) {
            const ShellArg& key = args[operands[first]];
            const ShellArg& value = args[operands[first + 1]];
            judge_setting(out, key.text, value.text, key.opaque || value.opaque, "", args, args.size());
        }
    }
}

// Variables whose value git runs as a command.
constexpr std::array<std::string_view, 12> kCommandVariables = {"GIT_SSH_COMMAND",
                                                                "GIT_SSH",
                                                                "GIT_EDITOR",
                                                                "GIT_SEQUENCE_EDITOR",
                                                                "GIT_PAGER",
                                                                "GIT_EXTERNAL_DIFF",
                                                                "GIT_ASKPASS",
                                                                "SSH_ASKPASS",
                                                                "GIT_PROXY_COMMAND",
                                                                "EDITOR",
                                                                "VISUAL",
                                                                "PAGER"};

// Variables that make git read programs or settings from elsewhere.
constexpr std::array<std::string_view, 7> kElsewhereVariables = {
    "GIT_EXEC_PATH", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG", "GIT_TEMPLATE_DIR",
    "HOME",          "XDG_CONFIG_HOME"};

void environment_texts(GitTexts& out, std::span<const ShellArg> environment, std::string_view sub, Args args,
                       std::size_t rest) {
    // Keys and values are gathered first and paired after the loop, because GIT_CONFIG_VALUE_0 may
    // stand before GIT_CONFIG_KEY_0. The number is kept as text and compared as text.
    std::vector<std::pair<std::string, ShellArg>> keys;
    std::vector<std::pair<std::string, ShellArg>> values;
    for (const ShellArg& a : environment) {
        std::string_view text = a.text;
        auto eq = text.find('=');
        std::string_view name = text.substr(0, eq);
        ShellArg value{std::string(text.substr(eq + 1)), a.opaque};
        // This variable packs whole settings in a quoting of its own, which is not unpacked here.
        if (name == "GIT_CONFIG_PARAMETERS") out.hidden = true;
        // Where git finds its programs, its settings or its hooks' templates.
        if (std::find(kElsewhereVariables.begin(), kElsewhereVariables.end(), name) !=
                kElsewhereVariables.end() &&
            value.text != "/dev/null")
            out.hidden = true;
        if (name.starts_with("GIT_CONFIG_KEY_")) keys.emplace_back(std::string(name.substr(15)), value);
        if (name.starts_with("GIT_CONFIG_VALUE_")) values.emplace_back(std::string(name.substr(17)), value);
        if (std::find(kCommandVariables.begin(), kCommandVariables.end(), name) != kCommandVariables.end()) {
            if (a.opaque) out.hidden = true;
            // Has to stay the last use of value: the vectors above take copies, and this moves the
            // text out.
            add_command(out, std::move(value.text));
        }
    }
    for (const auto& [n, key] : keys)
        for (const auto& [m, value] : values)
            if (n == m) judge_setting(out, key.text, value.text, key.opaque || value.opaque, sub, args, rest);
}

// git's own options, up to the subcommand.
struct GlobalOptions {
    // Index of the subcommand. It is args.size() when there is none, and one more when an option
    // that wants a value ends the line, so test it with < or >= and never with ==.
    std::size_t sub = 0;
    std::vector<std::size_t> settings{};
    // Points either at the separate word after --config-env or at the whole "--config-env=..."
    // word; the reader has to strip that prefix.
    std::vector<std::size_t> env_settings{};
    // Set only by the form with '='; a bare --exec-path just prints the folder.
    bool exec_path = false;
};

GlobalOptions global_options(Args args) {
    static constexpr std::array<std::string_view, 7> kValued = {
        "-C", "--git-dir", "--work-tree", "--namespace", "--super-prefix", "--attr-source", "--list-cmds"};
    GlobalOptions out;
    // Skips the program's own name.
    std::size_t k = 1;
    while (k < args.size() && args[k].text.starts_with('-')) {
        std::string_view a = args[k].text;
        if (a == "-c" && k + 1 < args.size()) {
            // Stores the index of the value and not of -c; the common ++k below then moves past
            // it. A -c that ends the line stores nothing.
            out.settings.push_back(++k);
        } else if (a == "--config-env" && k + 1 < args.size()) {
            out.env_settings.push_back(++k);
        } else if (a.starts_with("--config-env=")) {
            out.env_settings.push_back(k);
        } else if (a.starts_with("--exec-path=")) {
            out.exec_path = true;
        } else if (std::find(kValued.begin(), kValued.end(), a) != kValued.end()) {
            // Without this, "-C dir status" would take dir for the subcommand. The forms joined
            // with '=' are one word and need no extra step.
            ++k;
        }
        ++k;
    }
    out.sub = k;
    return out;
}

}  // namespace

// Expects args to begin with the program's word, since the search for ext:: URLs starts at the
// second one. Settings are judged with the index after the subcommand, so that an alias called
// here is recorded with its arguments.
GitTexts git_command_texts(std::span<const ShellArg> args, std::span<const ShellArg> environment) {
    GitTexts out;
    const GlobalOptions global = global_options(args);
    const std::size_t k = global.sub;
    // git's own commands from another folder.
    if (global.exec_path) out.hidden = true;
    const std::vector<std::size_t>& settings = global.settings;
    const std::vector<std::size_t>& env_settings = global.env_settings;
    // Stays empty when the line has only global options; settings and environment are still judged
    // then.
    std::string_view sub = k < args.size() ? std::string_view(args[k].text) : std::string_view();
    for (std::size_t s : settings) split_setting(out, args[s], sub, args, k + 1);
    for (std::size_t s : env_settings) {
        std::string_view kv = args[s].text;
        if (kv.starts_with("--config-env=")) kv.remove_prefix(13);
        // The text is KEY=VARIABLE: only the key can be read here, so a key that matters hides the
        // command and adds no line.
        std::string_view key = kv.substr(0, kv.find('='));
        // Its value is whatever the named variable holds.
        if (command_key(key) || util::ascii_lower(key).starts_with("alias.") ||
            util::ascii_lower(key).starts_with("credential."))
            out.hidden = true;
    }
    // An ext:: URL wherever it stands: a remote, a submodule, a clone's source.
    for (const ShellArg& a : args.subspan(1))
        if (starts_with_ext(a.text)) out.lines.push_back(ext_line(a.text));
    environment_texts(out, environment, sub, args, k + 1);
    if (k < args.size()) subcommand_texts(out, sub, args, k);
    return out;
}

}  // namespace trelvin::tools

namespace trelvin::tools {
namespace {

// A setting that, once kept in a config file, makes later git commands
// start a program: everything the line-level judgement reads as a command or
// as programs from elsewhere, aliases, and the settings that pick a program
// by name (a remote helper, hook templates) or let ext::
// URLs run.
bool setting_starts_programs(std::string_view key, std::string_view value) {
    // Runs the line-level judgement on a scratch result and asks only whether it left anything.
    // The empty subcommand and arguments mean an alias gets no tail.
    GitTexts probe;
    judge_setting(probe, key, value, false, "", Args{}, 0);
    if (!probe.lines.empty() || probe.hidden) return true;
    const std::string lower = util::ascii_lower(key);
    const std::string shape = key_shape(key);
    if (lower.starts_with("alias.") || shape == "remote.*.vcs" || lower == "init.templatedir")
        return true;
    // Any policy but never counts, so "user" does too, as it lets ext:: URLs through in direct
    // use.
    return (lower == "protocol.allow" || lower == "protocol.ext.allow") && util::ascii_lower(value) != "never";
}

// git config [options] [set] KEY VALUE, written into git's own files (the
// repository's, the worktree's, the account's or the system's); a file named
// with --file is judged by its path.
bool config_plants_program(Args args, std::size_t at) {
    static constexpr std::array<std::string_view, 4> kValued = {"--type", "--default", "--comment", "--value"};
    static constexpr std::array<std::string_view, 12> kReads = {
        "--get",      "--get-all",     "--get-regexp",     "--get-urlmatch", "--get-color", "--get-colorbool",
        "-l",         "--list",        "--unset",          "--unset-all",    "--remove-section", "--show-origin"};
    std::vector<std::size_t> operands;
    bool edits = false;
    for (std::size_t k = at + 1; k < args.size(); ++k) {
        std::string_view a = args[k].text;
        // Returns at once, even if an editing option came earlier, because the target is then not
        // one of git's own files. The last test catches the joined form "-fpath".
        if (a == "-f" || a == "--file" || a == "--blob" || a.starts_with("--file=") || a.starts_with("--blob=") ||
            (a.starts_with("-f") && a.size() > 2))
            return false;
        if (std::find(kReads.begin(), kReads.end(), a) != kReads.end()) return false;
        // An editor or a renamed section can write any setting at all.
        if (a == "-e" || a == "--edit" || a == "--rename-section") edits = true;
        if (std::find(kValued.begin(), kValued.end(), a) != kValued.end()) {
            ++k;
            continue;
        }
        if (!a.starts_with('-')) operands.push_back(k);
    }
    // Decided after the loop, so that a --file or a reading option further along the line still
    // has its say.
    if (edits) return true;
    if (operands.empty()) return false;
    std::string_view verb = args[operands[0]].text;
    if (verb == "edit" || verb == "rename-section") return true;
    if (verb == "get" || verb == "list" || verb == "unset" || verb == "remove-section") return false;
    const std::size_t first = verb == "set" ? 1 : 0;
    // A lone key only reads its value.
    if (operands.size() < first + 2) return false;
    const ShellArg& key = args[operands[first]];
    const ShellArg& value = args[operands[first + 1]];
    if (key.opaque) return true;
    // An opaque value is judged as "x", which is no boolean, not /dev/null and not never. So
    // core.pager, core.hooksPath and protocol.allow count as starting programs, while user.name
    // still does not.
    return setting_starts_programs(key.text, value.opaque ? "x" : std::string_view(value.text));
}

}  // namespace

// Where git_command_texts asks what this command starts, this asks what it leaves for later ones.
// Accepts an empty span, as the start of the search is held to the size.
bool git_plants_program(std::span<const ShellArg> args) {
    // A remote, a submodule or a clone's origin kept with an ext:: URL runs
    // it at every later fetch.
    for (const ShellArg& a : args.subspan(std::min<std::size_t>(1, args.size())))
        if (starts_with_ext(a.text)) return true;
    const std::size_t at = global_options(args).sub;
    if (at >= args.size()) return false;
    std::string_view sub = args[at].text;
    if (sub == "config") return config_plants_program(args, at);
    // Besides config, these two are looked at because they create a repository and can fill its
    // hooks or settings from their options.
    if (sub != "clone" && sub != "init") return false;
    for (std::size_t k = at + 1; k < args.size(); ++k) {
        // Hooks copied from a template folder.
        std::size_t j = k;
        if (long_value(args, j, "template")) return true;
        if (sub != "clone") continue;
        std::optional<std::string> kv = long_value(args, j, "config");
        if (!kv) kv = short_value(args, j, 'c');
        if (!kv) continue;
        // j is on the word that held the setting. Neither key nor value can be relied on when it
        // is opaque, so it counts as planting.
        if (args[j].opaque) return true;
        auto eq = kv->find('=');
        if (setting_starts_programs(std::string_view(*kv).substr(0, eq),
                                    eq == std::string::npos ? "" : std::string_view(*kv).substr(eq + 1)))
            return true;
        // Continues behind the setting, so that a value in a word of its own is not read again as
        // an option.
        k = j;
    }
    return false;
}

}  // namespace trelvin::tools
