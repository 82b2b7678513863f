#include "session/title_list.hpp"

#include "error/try.hpp"

namespace trelvin::session {

Result<std::shared_ptr<const TitleList::Titles>> TitleList::current(Pool::Lease& lease) {
    sqlite::Connection& conn = *lease;
    // Taken before the titles are read: a commit between the two then makes
    // the next call read them again rather than keep a list that missed it.
    // Nothing in the schema writes sessions from a trigger or a foreign-key
    // action, which the change count would not see.
    sqlite::Statement version = TRY(conn.prepare("PRAGMA data_version"));
    if (!TRY(version.step())) return std::unexpected(CoreError::database("no data version"));
    const Seen now{lease.generation(), sqlite3_total_changes64(conn.handle()), version.column_int64(0)};
    {
        std::lock_guard lock(mutex_);
        if (seen_ == now) return titles_;
    }
    sqlite::Statement rows = TRY(conn.prepare("SELECT id, title FROM sessions ORDER BY id DESC"));
    auto titles = std::make_shared<Titles>();
    while (TRY(rows.step())) titles->push_back({rows.column_int64(0), std::string(rows.column_text(1))});
    std::lock_guard lock(mutex_);
    seen_ = now;
    titles_ = titles;
    return titles;
}

}  // namespace trelvin::session
