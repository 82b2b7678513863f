#pragma once
// What a notes front-end asks of a vault's index itself.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/mutex.hpp"
#include "async/runtime.hpp"
#include "events/event_sink.hpp"
#include "notes/note_files.hpp"
#include "notes/sync.hpp"

namespace trelvin::app::notes {

// The download of the embedding model, as it goes and once it ends.
inline constexpr std::string_view kNotesModelEvent = "notes-model";

// Opens the vault's index as every notes operation does (making the folder,
// the file and its tables when missing), closes it again and answers the
// file's path as text; else the opening's error as it displays. Blocks:
// run it on the blocking pool.
NoteAnswer notes_db_path(std::string_view vault);

// The one lock of every refresh in the process, whatever the vault, held
// across the walk, the model's fetch and the embedding. Nothing else takes it.
async::Mutex& refresh_lock();

// {"notes","embedded","pending","model_ready"} after one refresh under the
// lock, run on the blocking pool; else the sentence of what failed. The
// model's download progress goes to `events` as "notes-model". `model`
// carries a test's own model; its progress and fetch callbacks are replaced.
boost::asio::awaitable<NoteAnswer> refresh_vault(async::Runtime& runtime, std::string vault,
                                                 std::shared_ptr<events::EventSink> events,
                                                 trelvin::notes::SyncModel model = {});

// [{"path","snippet"}] best first; takes no lock of ours. The search, the
// links and the graph read through an index kept open between calls while
// its file stays the same one.
boost::asio::awaitable<NoteAnswer> search_vault(async::Runtime& runtime, std::string vault,
                                                std::string query);

// {"out","back","similar":[{"path","score"}],"mentions"} from the stored
// vectors; never loads the model. When its files are missing it starts
// their download in the background (one at a time, its progress sent as
// the refresh sends it) and answers without waiting for it.
boost::asio::awaitable<NoteAnswer> links_of_note(async::Runtime& runtime, std::string vault, std::string path,
                                                 std::shared_ptr<events::EventSink> events,
                                                 trelvin::notes::SyncModel model = {});

// {"nodes":[{"path","title"}],"edges":[{"a","b","kind","w"}]}: the whole
// vault, or with a centre the notes within `hops` steps (2 when none).
boost::asio::awaitable<NoteAnswer> graph_of_vault(async::Runtime& runtime, std::string vault,
                                                  std::optional<std::string> center,
                                                  std::optional<std::uint64_t> hops);

}  // namespace trelvin::app::notes
