#pragma once
// The SQL of the servers' own test scripts: PostgreSQL's regression suite
// (psql scripts) and MariaDB's test suite (mysqltest scripts), with their
// client commands, data blocks and variables left out. A piece that is not
// surely SQL is dropped rather than guessed at.
#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::bench {

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The first word of `s` (letters, digits, '_' and '-'), lower case.
inline std::string first_word(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '_' || s[n] == '-'))
        ++n;
    return lower(s.substr(0, n));
}

// Lines of `text`, without their line ends.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// A psql script as SQL text: meta-command lines (\set, \d, \if, …) left
// out, the data of COPY … FROM stdin left out, and a query that ends in
// \g, \gset, \gexec, … ended with ';' instead. Its variables (:name,
// :'name') are left in: whoever splits the text drops those statements.
inline std::string psql_sql(std::string_view script) {
    static constexpr std::string_view kQueryEnds[] = {"g",     "gx",           "gset", "gexec",
                                                      "gdesc", "crosstabview", "watch"};
    std::string out;
    std::string statement;  // lower case, since the last line ending a statement
    bool copy_data = false;
    auto copies_stdin = [](const std::string& s) {
        return s.find("from stdin") != std::string::npos || s.find("from pstdin") != std::string::npos;
    };
    for_each_line(script, [&](std::string_view line) {
        const std::string_view t = trim(line);
        if (copy_data) {
            copy_data = t != "\\.";
            out += '\n';
            return;
        }
        if (t.starts_with('\\')) {
            const std::string meta = lower(t);
            copy_data = meta.starts_with("\\copy") && copies_stdin(meta);
            // On a line of its own, \g and its kin end the query above.
            const bool ends = std::ranges::find(kQueryEnds, first_word(t.substr(1))) != std::end(kQueryEnds);
            out += ends ? ";\n" : "\n";
            if (ends) statement.clear();
            return;
        }
        std::string kept(line);
        if (auto p = kept.rfind('\\'); p != std::string::npos) {
            const bool quoted =
                std::count(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(p), '\'') % 2;
            if (!quoted && std::ranges::find(kQueryEnds, first_word(std::string_view(kept).substr(p + 1))) !=
                               std::end(kQueryEnds))
                kept = kept.substr(0, p) + ";";
        }
        out += kept;
        out += '\n';
        statement += lower(kept);
        statement += ' ';
        if (trim(kept).ends_with(';')) {
            copy_data = trim(statement).starts_with("copy") && copies_stdin(statement);
            statement.clear();
        }
    });
    return out;
}

// Where the delimiter first stands in `line` outside quotes and before a
// '#' or "-- " comment; `quote` carries an open quote from line to line.
inline std::size_t sql_delimiter(std::string_view line, std::string_view delimiter, char& quote) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            quote = c;
            continue;
        }
        if (c == '#' || line.substr(i).starts_with("-- ")) return std::string_view::npos;
        if (line.substr(i).starts_with(delimiter)) return i;
    }
    return std::string_view::npos;
}

// The SQL commands of a mysqltest script, each without its delimiter: its
// own commands (--echo, let, connect, …), comments, if/while block braces,
// file blocks (write_file … EOF, perl … EOF) and disable_parsing stretches
// are left out, and DELIMITER is followed.
inline std::vector<std::string> mysqltest_sql(std::string_view script) {
    static constexpr std::string_view kCommands[] = {
        "connection",
        "query",
        "connect",
        "sleep",
        "real_sleep",
        "inc",
        "dec",
        "source",
        "disconnect",
        "let",
        "echo",
        "expr",
        "while",
        "end",
        "save_master_pos",
        "sync_with_master",
        "sync_slave_with_master",
        "error",
        "send",
        "reap",
        "dirty_close",
        "replace_result",
        "replace_column",
        "ping",
        "eval",
        "enable_query_log",
        "disable_query_log",
        "enable_result_log",
        "disable_result_log",
        "enable_connect_log",
        "disable_connect_log",
        "wait_for_slave_to_stop",
        "enable_warnings",
        "disable_warnings",
        "enable_info",
        "disable_info",
        "enable_session_track_info",
        "disable_session_track_info",
        "enable_metadata",
        "disable_metadata",
        "enable_column_names",
        "disable_column_names",
        "exec",
        "execw",
        "exec_in_background",
        "delimiter",
        "disable_abort_on_error",
        "enable_abort_on_error",
        "vertical_results",
        "horizontal_results",
        "query_vertical",
        "query_horizontal",
        "sorted_result",
        "lowercase_result",
        "start_timer",
        "end_timer",
        "character_set",
        "disable_ps_protocol",
        "enable_ps_protocol",
        "enable_ps2_protocol",
        "disable_ps2_protocol",
        "disable_view_protocol",
        "enable_view_protocol",
        "disable_service_connection",
        "enable_service_connection",
        "enable_non_blocking_api",
        "disable_non_blocking_api",
        "disable_reconnect",
        "enable_reconnect",
        "if",
        "disable_parsing",
        "enable_parsing",
        "replace_regex",
        "replace_numeric_round",
        "remove_file",
        "file_exists",
        "write_file",
        "copy_file",
        "perl",
        "die",
        "assert",
        "exit",
        "skip",
        "chmod",
        "append_file",
        "cat_file",
        "diff_files",
        "send_quit",
        "change_user",
        "mkdir",
        "rmdir",
        "force-rmdir",
        "force-cpdir",
        "list_files",
        "list_files_write_file",
        "list_files_append_file",
        "send_shutdown",
        "shutdown_server",
        "result_format",
        "move_file",
        "remove_files_wildcard",
        "copy_files_wildcard",
        "send_eval",
        "output",
        "reset_connection",
    };
    auto is_command = [](const std::string& word) {
        return std::ranges::find(kCommands, word) != std::end(kCommands);
    };
    std::vector<std::string> out;
    std::string delimiter = ";";
    std::string buffer;
    bool command = false;      // the buffer is a mysqltest command, not SQL
    bool to_brace = false;     // in an if/while condition, up to its '{'
    bool parsing_off = false;  // between disable_parsing and enable_parsing
    std::string block_end;     // the line that ends a write_file/perl block
    char quote = 0;            // the quote the SQL in the buffer is inside
    // What follows a file-block command: its terminator, EOF by default.
    auto terminator = [](std::string_view args, std::size_t skip) {
        std::vector<std::string_view> words;
        while (!(args = trim(args)).empty()) {
            auto sp = args.find_first_of(" \t");
            words.push_back(args.substr(0, sp));
            args = sp == std::string_view::npos ? std::string_view{} : args.substr(sp);
        }
        return words.size() > skip ? std::string(words[skip]) : std::string("EOF");
    };
    auto start_command = [&](std::string_view t, bool dashed) {
        const std::string word = first_word(t);
        std::string_view rest = t.substr(word.size());
        if (word == "delimiter") {
            std::string_view d = trim(rest);
            if (!dashed && d.ends_with(delimiter)) d.remove_suffix(delimiter.size());
            if (!trim(d).empty()) delimiter = std::string(trim(d));
            return true;
        }
        if (word == "disable_parsing") parsing_off = true;
        if (word == "write_file" || word == "append_file" || word == "perl") {
            std::string_view args = rest;
            if (!dashed && trim(args).ends_with(delimiter))
                args = trim(args).substr(0, trim(args).size() - delimiter.size());
            block_end = terminator(args, word == "perl" ? 0 : 1);
            return true;
        }
        if (word == "if" || word == "while") {
            to_brace = t.find('{') == std::string_view::npos;
            return true;
        }
        return dashed;
    };
    for_each_line(script, [&](std::string_view line) {
        std::string_view t = trim(line);
        if (!block_end.empty()) {
            if (t == block_end) block_end.clear();
            return;
        }
        if (parsing_off) {
            std::string_view c = t;
            while (c.starts_with('-')) c.remove_prefix(1);
            parsing_off = first_word(c) != "enable_parsing";
            return;
        }
        if (to_brace) {
            to_brace = t.find('{') == std::string_view::npos;
            return;
        }
        // mysqltest ends a command at its delimiter wherever it stands, and
        // what follows on the line starts the next one.
        std::string_view rest = line;
        while (true) {
            if (buffer.empty() && !command) {
                t = trim(rest);
                while (t.starts_with('}') || t.starts_with('{')) t = trim(t.substr(1));
                if (t.empty() || t.starts_with('#')) return;
                if (t.starts_with("--")) {
                    start_command(trim(t.substr(2)), true);
                    return;
                }
                const std::string word = first_word(t);
                if (is_command(word) && (word != "end" || t.size() == 3 || t[3] == ';')) {
                    command = true;
                    if (start_command(t, false)) {
                        command = false;
                        return;
                    }
                }
                rest = t;
            }
            const std::size_t p = command ? rest.find(delimiter) : sql_delimiter(rest, delimiter, quote);
            if (p == std::string_view::npos) {
                buffer += rest;
                buffer += '\n';
                return;
            }
            buffer += rest.substr(0, p);
            if (!command && !trim(buffer).empty()) out.emplace_back(trim(buffer));
            buffer.clear();
            command = false;
            quote = 0;
            rest = rest.substr(p + delimiter.size());
            if (trim(rest).empty() || trim(rest).starts_with('#')) return;
        }
    });
    return out;
}

}  // namespace trelvin::bench
