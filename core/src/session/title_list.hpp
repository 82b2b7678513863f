#pragma once
// The id and title of every stored conversation, newest first, kept in
// memory between searches: a search of the titles then costs no read of the
// sessions table unless sessions.db changed since the last one.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "session/pool.hpp"

namespace trelvin::session {

struct TitledSession {
    std::int64_t id = 0;
    std::string title;
};

struct Titles {
    std::vector<TitledSession> rows;  // newest first
    // The titles written in ASCII only, lower-cased, each followed by a line
    // feed, so that one pass over this text finds a word in all of them; the
    // offset each begins at and its row, in the order of `rows`.
    std::string ascii_lowered;
    std::vector<std::size_t> ascii_starts;
    std::vector<std::size_t> ascii_rows;
    // The rows of every other title, in order.
    std::vector<std::size_t> other_rows;
};

class TitleList {
public:
    using Titles = session::Titles;

    // The titles as `lease` sees them now. Read again when the lease is of a
    // connection other than the last one's, when that connection has
    // written anything since, or when another connection has committed.
    Result<std::shared_ptr<const Titles>> current(Pool::Lease& lease);

private:
    struct Seen {
        std::uint64_t generation = 0;
        std::int64_t own_changes = 0;
        std::int64_t data_version = 0;
        bool operator==(const Seen&) const = default;
    };

    std::mutex mutex_;  // guards the two below; never held across a wait
    std::optional<Seen> seen_;
    std::shared_ptr<const Titles> titles_;
};

}  // namespace trelvin::session
