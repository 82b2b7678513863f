#include "db/copies/records.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>
#include <type_traits>

#include "db/copies/env.hpp"
#include "error/try.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/notices.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace fs = std::filesystem;
using Json = json::ordered_json;

namespace {

constexpr std::array<std::string_view, 5> kStateNames = {"making", "ready", "blocked", "failed", "skipped"};

std::mutex& copies_lock() {
    static std::mutex m;
    return m;
}

// Through the bounded reader: a FIFO or a folder in the file's place is
// refused at once, never waited on (the copies lock may be held).
std::optional<std::string> read_text(const fs::path& path) {
    auto text = util::read_regular_file(path, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::string text_of(const fs::path& p) { return util::from_utf8_lossy(p.string()); }

Json entry_json(const CopyEntry& e) {
    Json env = Json::array();
    for (const auto& edit : e.env)
        env.push_back(Json{{"file", edit.file}, {"original", edit.original}, {"written", edit.written}});
    return Json{{"id", e.id},
                {"source", e.source},
                {"name", e.name},
                {"driver", sql::driver_name(e.driver)},
                {"worktree", text_of(e.worktree)},
                {"space", text_of(e.space)},
                {"agent", e.agent},
                {"state", copy_state_name(e.state)},
                {"made", e.made},
                {"error", e.error ? Json(*e.error) : Json(nullptr)},
                {"blockers", e.blockers},
                {"tracked", e.tracked},
                {"env", env}};
}

// Said once in the run for a file and its text: the files are read again
// at every use.
void say_once(const fs::path& path, std::string_view text, const std::string& what) {
    static std::mutex lock;
    static std::set<std::string> said;
    {
        std::lock_guard guard(lock);
        if (!said.insert(
                     fmt::format("{}:{}:{}", path.string(), text.size(), std::hash<std::string_view>{}(text)))
                 .second)
            return;
    }
    fmt::print(stderr, "warning: {}: {}\n", path.string(), what);
    util::tell_person("state-file:" + path.string(), fmt::format("{}: {}.", path.filename().string(), what),
                      path.string());
}

// The records that read; a record with a fault (a key given twice included)
// is left out, with the first fault in `fault`. None when the text is no
// list at all.
std::optional<std::vector<CopyEntry>> parse_copies(const std::string& text, std::string& fault,
                                                   std::size_t& left_out) {
    auto doc = json::read_document(text);
    if (!doc) {
        fault = doc.error().message();
        return std::nullopt;
    }
    const json::Node root = doc->root();
    if (!root->is_array()) {
        fault = root.invalid_type("a sequence").message();
        return std::nullopt;
    }
    std::vector<CopyEntry> list;
    for (const json::Node element : root.elements()) {
        auto entry = json::get<CopyEntry>(element);
        if (entry) {
            list.push_back(std::move(*entry));
        } else if (left_out++ == 0) {
            fault = entry.error().message();
        }
    }
    return list;
}

std::vector<CopyEntry> read_copies(const fs::path& path, const std::string& text) {
    std::string fault;
    std::size_t left_out = 0;
    auto list = parse_copies(text, fault, left_out);
    if (!list)
        say_once(path, text,
                 fmt::format("could not be read ({}); no database copy is listed from it", fault));
    else if (left_out > 0)
        say_once(path, text,
                 fmt::format("{} database copy records could not be read and were left out ({})", left_out,
                             fault));
    return list.value_or(std::vector<CopyEntry>{});
}

// The writer's read: a file that exists but does not read as a list is
// moved aside first, so the rewrite from an empty list cannot lose the
// records it held. None when it can be neither read nor moved: the file is
// then left as it is.
std::optional<std::vector<CopyEntry>> load_for_write(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::vector<CopyEntry>{};
    auto text = read_text(path);
    std::string fault;
    std::size_t left_out = 0;
    std::optional<std::vector<CopyEntry>> list;
    if (text) list = parse_copies(*text, fault, left_out);
    if (list && left_out == 0) return list;
    if (text) (void)read_copies(path, *text);
    // What the rewrite would lose is kept aside first; the good records
    // go on in the new file.
    auto aside = util::set_aside(path);
    if (!aside) {
        fmt::print(stderr, "warning: {} could not be read and could not be moved aside ({}); left as it is\n",
                   path.string(), aside.error().message());
        return std::nullopt;
    }
    fmt::print(stderr, "warning: {} could not be read; kept as {}\n", path.string(), aside->string());
    util::tell_person("state-file:" + path.string(),
                      fmt::format("{} could not be read, so it was set aside as {}; the database copies it "
                                  "listed are not shown.",
                                  path.filename().string(), aside->filename().string()),
                      path.string());
    return list.value_or(std::vector<CopyEntry>{});
}

void write_copies_file(const fs::path& path, const std::vector<CopyEntry>& list) {
    auto written = util::write_atomic_with_mode(path, copies_json(list), 0600);
    if (!written)
        fmt::print(stderr, "warning: {} could not be written: {}\n", path.string(),
                   written.error().message());
}

std::mutex& settings_lock() {
    static std::mutex m;
    return m;
}

Json set_json(const std::set<std::string>& s) { return Json(std::vector<std::string>(s.begin(), s.end())); }

}  // namespace

void edit_copies(const fs::path& path, const std::function<void(std::vector<CopyEntry>&)>& change) {
    std::lock_guard lock(copies_lock());
    auto list = load_for_write(path);
    if (!list) return;
    change(*list);
    write_copies_file(path, *list);
}

std::string_view copy_state_name(CopyState s) { return kStateNames[static_cast<std::size_t>(s)]; }

json::ReadResult<void> read_value(const json::Node& node, CopyState& out) {
    out = static_cast<CopyState>(TRY(json::read_word(node, kStateNames)));
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, EnvEdit& out) {
    return json::read_record(node, "struct EnvEdit",
                             {json::required("file", out.file), json::required("original", out.original),
                              json::required("written", out.written)});
}

json::ReadResult<void> read_value(const json::Node& node, CopyEntry& out) {
    std::string worktree, space;
    TRY_VOID(json::read_record(
        node, "struct CopyEntry",
        {json::required("id", out.id), json::required("source", out.source), json::required("name", out.name),
         json::required("driver", out.driver), json::required("worktree", worktree),
         json::required("space", space), json::required("agent", out.agent),
         json::required("state", out.state), json::required("made", out.made),
         json::optional("error", out.error), json::optional("blockers", out.blockers),
         json::optional("tracked", out.tracked), json::optional("env", out.env)}));
    out.worktree = worktree;
    out.space = space;
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, CopySettings& out) {
    return json::read_record(
        node, "struct CopySettings",
        {json::optional("spaces", out.spaces), json::optional("never_copy", out.never_copy),
         json::optional("from_env", out.from_env), json::optional("dismissed", out.dismissed)});
}

std::string copies_json(const std::vector<CopyEntry>& list) {
    Json j = Json::array();
    for (const auto& e : list) j.push_back(entry_json(e));
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

fs::path copies_file() { return paths::data_dir() / "db-copies.json"; }

std::vector<CopyEntry> load_copies(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return {};
    return read_copies(path, *text);
}

std::optional<CopyEntry> find_copy(const fs::path& path, const std::string& id) {
    for (auto& e : load_copies(path))
        if (e.id == id) return e;
    return std::nullopt;
}

bool same_path(const fs::path& a, const fs::path& b) {
    auto strip = [](const fs::path& p) {
        std::vector<std::string> parts;
        for (const auto& c : p)
            if (!c.empty()) parts.push_back(c.string());
        return parts;
    };
    return strip(a) == strip(b);
}

bool path_within(const fs::path& inner, const fs::path& outer) {
    auto it = inner.begin();
    for (const auto& c : outer) {
        if (c.empty()) continue;
        while (it != inner.end() && it->empty()) ++it;
        if (it == inner.end() || *it != c) return false;
        ++it;
    }
    return true;
}

std::vector<CopyEntry> copies_for_worktree(const fs::path& path, const fs::path& folder) {
    std::vector<CopyEntry> out;
    for (auto& e : load_copies(path))
        if (same_path(e.worktree, folder)) out.push_back(std::move(e));
    return out;
}

void save_copies(const fs::path& path, const CopyEntry& entry) {
    edit_copies(path, [&](std::vector<CopyEntry>& list) {
        auto it =
            std::find_if(list.begin(), list.end(), [&](const CopyEntry& e) { return e.id == entry.id; });
        if (it != list.end())
            *it = entry;
        else
            list.push_back(entry);
    });
}

void mark_interrupted_copies(const fs::path& path) {
    std::set<fs::path> worktrees;
    edit_copies(path, [&](std::vector<CopyEntry>& list) {
        for (auto& e : list) {
            worktrees.insert(e.worktree);
            if (e.state == CopyState::Making) {
                e.state = CopyState::Failed;
                e.error = "interrupted: Trelvin quit while copying";
            }
        }
    });
    // A quit mid-rewrite of a copy's .env leaves its temporary beside it.
    for (const auto& worktree : worktrees) remove_dead_env_temporaries(worktree);
}

void remove_copy_entry(const fs::path& path, const std::string& id) {
    edit_copies(path, [&](std::vector<CopyEntry>& list) {
        std::erase_if(list, [&](const CopyEntry& e) { return e.id == id; });
    });
}

namespace {

// Each of the four keys that reads; `fault` the first that did not.
CopySettings settings_keeping_parts(const std::string& text, std::string& fault) {
    CopySettings out;
    auto doc = json::read_document(text);
    if (!doc) {
        fault = doc.error().message();
        return out;
    }
    const json::Node root = doc->root();
    if (!root->is_object()) {
        fault = root.invalid_type("struct CopySettings").message();
        return out;
    }
    auto take = [&](const json::Node& node, auto& into) {
        auto read = json::get<std::remove_reference_t<decltype(into)>>(node);
        if (read)
            into = std::move(*read);
        else if (fault.empty())
            fault = read.error().message();
    };
    // A list of names keeps each name that reads: one odd entry must not
    // take the "never copy" marks beside it with it.
    auto take_names = [&](const json::Node& node, std::set<std::string>& into) {
        if (!node->is_array()) return take(node, into);
        for (const json::Node element : node.elements()) {
            auto read = json::get<std::string>(element);
            if (read)
                into.insert(std::move(*read));
            else if (fault.empty())
                fault = read.error().message();
        }
    };
    for (const json::Member member : root.members()) {
        if (member.key == "spaces") take(member.value, out.spaces);
        if (member.key == "never_copy") take_names(member.value, out.never_copy);
        if (member.key == "from_env") take_names(member.value, out.from_env);
        if (member.key == "dismissed") take(member.value, out.dismissed);
    }
    return out;
}

}  // namespace

CopySettings load_copy_settings_from(const fs::path& file) {
    auto text = util::read_regular_file(file, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text) {
        const CoreError& error = text.error();
        if (error.kind() != CoreError::Kind::Io || error.io_error().errnum != ENOENT)
            say_once(file, error.message(),
                     fmt::format("could not be read ({}); its settings, \"never copy\" marks among them, "
                                 "are not in force",
                                 error.message()));
        return {};
    }
    if (auto read = json::from_text<CopySettings>(*text)) return std::move(*read);
    // "Never copy" marks that silently went away would let a copy be made
    // the person had refused.
    std::string fault;
    CopySettings kept = settings_keeping_parts(*text, fault);
    say_once(
        file, *text,
        fmt::format("could not be read in full ({}); the settings that could not be read are not in force",
                    fault));
    return kept;
}

CopySettings load_copy_settings() { return load_copy_settings_from(paths::config_dir() / "db-copy.json"); }

Result<void> save_copy_settings_to(const fs::path& file, const CopySettings& s) {
    Json spaces = Json::object(), dismissed = Json::object();
    for (const auto& [k, v] : s.spaces) spaces[k] = set_json(v);
    for (const auto& [k, v] : s.dismissed) dismissed[k] = set_json(v);
    Json j{{"spaces", spaces},
           {"never_copy", set_json(s.never_copy)},
           {"from_env", set_json(s.from_env)},
           {"dismissed", dismissed}};
    return util::write_atomic_with_mode(file, j.dump(2, ' ', false, Json::error_handler_t::replace), 0600);
}

Result<bool> edit_copy_settings_in(const fs::path& file, const std::function<bool(CopySettings&)>& change) {
    std::lock_guard lock(settings_lock());
    CopySettings settings;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        // A file that cannot be read is not overwritten from empty settings.
        auto text = util::read_regular_file(file, util::kMaxStateFileBytes, util::FinalLink::Follow);
        if (!text) return std::unexpected(text.error());
        auto read = json::from_text<CopySettings>(*text);
        if (read) {
            settings = std::move(*read);
        } else {
            // The parts that read go on; the file as it was is kept aside.
            std::string fault;
            settings = settings_keeping_parts(*text, fault);
            auto aside = TRY(util::set_aside(file));
            fmt::print(stderr, "warning: {} could not be read; kept as {}\n", file.string(), aside.string());
            util::tell_person("state-file:" + file.string(),
                              fmt::format("{} could not be read in full ({}), so it was set aside as {}; the "
                                          "settings that could not be read are not in force.",
                                          file.filename().string(), fault, aside.filename().string()),
                              file.string());
        }
    }
    if (!change(settings)) return false;
    TRY_VOID(save_copy_settings_to(file, settings));
    return true;
}

Result<bool> edit_copy_settings(const std::function<bool(CopySettings&)>& change) {
    return edit_copy_settings_in(paths::config_dir() / "db-copy.json", change);
}

Result<void> save_copy_settings(const CopySettings& s) {
    return save_copy_settings_to(paths::config_dir() / "db-copy.json", s);
}

std::vector<std::string> find_space_copy(const CopySettings& s, const fs::path& space) {
    auto it = s.spaces.find(text_of(space));
    if (it == s.spaces.end()) return {};
    return {it->second.begin(), it->second.end()};
}

}  // namespace trelvin::db
