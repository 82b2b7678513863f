#include "session/title_list.hpp"

#include "error/try.hpp"
#include "util/ascii.hpp"

namespace trelvin::session {

Result<std::shared_ptr<const TitleList::Titles>> TitleList::current(Pool::Lease& lease) {
    sqlite::Connection& conn = *lease;
    // Taken before the titles are read: a commit between the two then makes
    // the next call read them again rather than keep a list that missed it.
    // Nothing in the schema writes sessions from a trigger or a foreign-key
    // action, which the change count would not see.
    sqlite::Statement version = TRY(conn.prepare_cached("PRAGMA data_version"));
    if (!TRY(version.step())) return std::unexpected(CoreError::database("no data version"));
    const Seen now{lease.generation(), sqlite3_total_changes64(conn.handle()), version.column_int64(0)};
    {
        std::lock_guard lock(mutex_);
        if (seen_ == now) return titles_;
    }
    sqlite::Statement rows = TRY(conn.prepare_cached("SELECT id, title FROM sessions ORDER BY id DESC"));
    auto titles = std::make_shared<Titles>();
    while (TRY(rows.step())) {
        const std::size_t row = titles->rows.size();
        std::string_view title = rows.column_text(1);
        if (util::is_ascii(title)) {
            titles->ascii_starts.push_back(titles->ascii_lowered.size());
            titles->ascii_rows.push_back(row);
            titles->ascii_lowered += util::ascii_lower(title);
            titles->ascii_lowered += '\n';
        } else {
            titles->other_rows.push_back(row);
        }
        titles->rows.push_back({rows.column_int64(0), std::string(title)});
    }
    std::lock_guard lock(mutex_);
    seen_ = now;
    titles_ = titles;
    return titles;
}

}  // namespace trelvin::session
