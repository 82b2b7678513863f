/*
 * Maps the data files lying directly in a folder to DuckDB views, and on each refresh touches just
 * the views whose files came, went or changed. A refresh lists the folder, keeps the files whose
 * extension has a reader, gives each a view name, drops views whose names are no longer wanted,
 * then creates or replaces the rest. The caller's view table carries the state from one refresh to
 * the next, and must stay paired with the same connection.
 */
#include "db/drivers/duck_views.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "db/drivers/duck.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace {

namespace fs = std::filesystem;

// A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string quote_view_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string single_quotes_doubled(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

// Follows symbolic links, so a link counts as changed when its target does.
std::optional<FileTime> modified_time(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

struct Wanted {
    fs::path path;
    // Refers to a string literal from reader_for_file, so it needs no owner.
    std::string_view reader;
};

}  // namespace

std::optional<std::string_view> reader_for_file(const fs::path& path) {
    // Only the last extension counts: "a.csv.gz" gives ".gz" and no reader, and a file named just
    // ".csv" has no extension.
    const std::string dotted = path.filename().extension().native();
    if (dotted.size() < 2) return std::nullopt;  // none, or a name ending in "."
    if (!util::is_valid_utf8(dotted)) return std::nullopt;
    const std::string ext = util::ascii_lower(std::string_view(dotted).substr(1));
    if (ext == "csv" || ext == "tsv") return "read_csv_auto";
    if (ext == "json" || ext == "jsonl" || ext == "ndjson") return "read_json_auto";
    if (ext == "parquet") return "read_parquet";
    return std::nullopt;
}

void refresh_views(duckdb_connection connection, const std::optional<fs::path>& folder, ViewTable& views) {
    if (!folder) return;
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return;
    std::vector<Wanted> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;  // a listing cut short must not drop the views of files it missed
        fs::path path = *folder / it->path().filename();
        if (auto reader = reader_for_file(path)) found.push_back({std::move(path), *reader});
    }
    // Directory order is unspecified; sorting settles which of two files with one stem gets the
    // short name.
    std::sort(found.begin(), found.end(), [](const Wanted& a, const Wanted& b) { return a.path < b.path; });

    std::map<std::string, Wanted> desired;
    for (auto& w : found) {
        fs::path name = w.path.filename();
        std::string stem = util::from_utf8_lossy(name.stem().native());
        std::string view = stem;
        // With a.csv and a.json, the first becomes view a and the second a_json.
        if (desired.contains(stem)) {
            view = util::from_utf8_lossy(name.native());
            std::replace(view.begin(), view.end(), '.', '_');
        }
        desired.insert_or_assign(std::move(view), std::move(w));
    }

    for (auto it_view = views.begin(); it_view != views.end();) {
        if (desired.contains(it_view->first)) {
            ++it_view;
            continue;
        }
        (void)run_duck_batch(connection, "DROP VIEW IF EXISTS " + quote_view_name(it_view->first));
        it_view = views.erase(it_view);
    }

    for (auto& [name, w] : desired) {
        // Taken before the view is made, so a file changed meanwhile shows a newer time at the
        // next refresh.
        auto modified = modified_time(w.path);
        auto known = views.find(name);
        // The path is compared too, since a view name can pass from one file to another.
        if (known != views.end() && known->second.path == w.path && known->second.modified == modified)
            continue;
        std::string path_text = util::from_utf8_lossy(w.path.native());
        auto made = run_duck_batch(
            connection, fmt::format("CREATE OR REPLACE VIEW {} AS SELECT * FROM {}('{}')",
                                    quote_view_name(name), w.reader, single_quotes_doubled(path_text)));
        if (!made) {
            // One line: DuckDB adds the statement with a caret below its message.
            std::string_view why = made.error().text();
            why = why.substr(0, why.find('\n'));
            fmt::print(stderr, "warning: {} is not readable as a table: {}\n", path_text, why);
        }
        // Recorded after a failure as well, which is what keeps a refused file from being retried
        // and warned about at every refresh.
        views.insert_or_assign(name, ViewSource{w.path, modified});
    }
}

}  // namespace trelvin::db
