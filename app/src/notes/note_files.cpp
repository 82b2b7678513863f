/*
 * Carries out the note commands on files inside a vault and answers each with JSON or an error
 * text. Most commands turn the given path into one relative to the vault, open the vault folder,
 * and reach the note beneath that descriptor. Writing, appending and linking first refuse paths
 * whose kind is not Text, then hold the note's lock from note_locks until the write is done.
 * Reading sends documents that need converting to the blocking pool, and listing and picking a
 * vault hand over to the files module.
 */
#include "notes/note_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "files/tree.hpp"
#include "notes/doc_kind.hpp"
#include "notes/document_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "workspace/beneath.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::notes {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using trelvin::notes::doc_kind;
using trelvin::notes::DocKind;
using trelvin::notes::extension_of;

namespace {

// The message names the path as the caller gave it. An I/O error adds only the system's message,
// other errors their own text.
std::string file_error(std::string_view path, const CoreError& error) {
    std::string out(path);
    out += ": ";
    out += error.kind() == CoreError::Kind::Io ? error.io_error().message() : error.text();
    return out;
}

std::string errno_error(std::string_view path, int errnum) {
    return std::string(path) + ": " + os_error_text(errnum);
}

// One lock per resolved note, dropped when its last holder leaves, so that a
// read-extend-write of one note never interleaves with another.
class NoteLocks {
public:
    // Releases the note when destroyed, on early returns too. It can be neither copied nor moved,
    // so a key is released exactly once; that is why take hands it out through a unique_ptr.
    class Held {
    public:
        Held(NoteLocks& locks, std::string key) : locks_(locks), key_(std::move(key)) {}
        ~Held() { locks_.release(key_); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        NoteLocks& locks_;
        std::string key_;
    };

    // Waits until no one holds the key. It is not recursive: a thread that takes a key it already
    // holds waits forever.
    std::unique_ptr<Held> take(std::string key) {
        std::unique_lock lock(mutex_);
        auto& slot = slots_[key];
        // Counted before the wait, because release erases a slot without waiters and the reference
        // above would then dangle. Other insertions and erasures do not move a map's entries.
        ++slot.waiting;
        freed_.wait(lock, [&] { return !slot.busy; });
        slot.busy = true;
        --slot.waiting;
        return std::make_unique<Held>(*this, std::move(key));
    }

private:
    struct Slot {
        bool busy = false;
        std::size_t waiting = 0;
    };
    // The slot is surely there, since a held one is not erased. With waiters left it stays in the
    // map, free for the next of them; with none it goes, so the map holds just the notes in use.
    void release(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(key);
        it->second.busy = false;
        if (it->second.waiting == 0) slots_.erase(it);
        // All notes share one condition variable, so everyone is woken: waking a single thread
        // could pick a waiter for another note, which would sleep again while the right one is
        // never told.
        freed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable freed_;
    std::map<std::string, Slot> slots_;
};

NoteLocks& note_locks() {
    static NoteLocks locks;
    return locks;
}

// The vault's descriptor and the note's path beneath it.
struct Beneath {
    workspace::UniqueFd vault;
    std::string rel;
};

// An empty result stands for the vault itself; delete_note and rename_note refuse it.
std::expected<std::string, std::string> relative_note(std::string_view vault, std::string_view path) {
    auto rel = workspace::relative_in_workspace(fs::path(vault), path);
    if (!rel) return std::unexpected(rel.error().message());
    return std::move(*rel);
}

// Only write_note and append_note ask for the vault to be made, so reading, linking or deleting in
// a missing vault fails without leaving a folder behind. The path is checked first, so a refused
// one makes no folder either. The note itself need not exist.
std::expected<Beneath, std::string> open_note(std::string_view vault, std::string_view path,
                                              bool make_vault) {
    auto rel = relative_note(vault, path);
    if (!rel) return std::unexpected(std::move(rel.error()));
    if (make_vault) {
        std::error_code ec;
        fs::create_directories(fs::path(vault), ec);
        if (ec) return std::unexpected(file_error(path, CoreError::io(ec)));
    }
    auto dir = workspace::open_folder(fs::path(vault));
    if (!dir) return std::unexpected(file_error(path, dir.error()));
    return Beneath{std::move(*dir), std::move(*rel)};
}

// Splits a path for the system calls that take a folder's descriptor and a name: "a/b/c.md" gives
// "a/b" and "c.md", while "c.md" gives an empty parent, the vault itself.
std::pair<std::string, std::string> split_parent(std::string_view rel) {
    auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {"", std::string(rel)};
    return {std::string(rel.substr(0, slash)), std::string(rel.substr(slash + 1))};
}

// The note's text, or the errno of a missing file (0 otherwise) with the error.
struct ReadFailure {
    int errnum = 0;
    std::string text;
};
// The errno lets append_note tell a missing note from one that cannot be read. Text that is not
// UTF-8 reports 0, so it is not taken for a missing note and overwritten.
std::expected<std::string, ReadFailure> read_text(int dir, std::string_view rel, std::string_view path,
                                                  std::size_t spare_divisor = 0) {
    auto bytes = workspace::read_beneath(dir, rel, spare_divisor);
    if (!bytes)
        return std::unexpected(
            ReadFailure{workspace::error_number(bytes.error()), file_error(path, bytes.error())});
    if (!util::is_valid_utf8(*bytes))
        return std::unexpected(ReadFailure{0, std::string(path) + ": stream did not contain valid UTF-8"});
    return std::move(*bytes);
}

std::expected<void, std::string> write_text(int dir, std::string_view rel, std::string_view path,
                                            std::string_view bytes) {
    auto written = workspace::write_beneath(dir, rel, bytes);
    if (!written) return std::unexpected(file_error(path, written.error()));
    return {};
}

// Whether every character keeps its byte length when lower-cased, so that
// positions in the lower-case text are positions in the text.
bool lowering_keeps_positions(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = util::decode_utf8(text, pos);
        // Bytes that do not decode are stepped over by the length the decoder reports, so the scan
        // goes on past them.
        std::size_t length = c ? c->length : c.error().length;
        // The Kelvin sign, for one, takes three bytes and its lower case k takes one, so every
        // later position would shift by two. ASCII is not tested, as its lower case is one byte
        // too.
        if (c && c->value >= 0x80 && util::to_lower(text.substr(pos, length)).size() != length) return false;
        if (c && c->value < 0x80) {
            pos += 1;
            continue;
        }
        pos += length;
    }
    return true;
}

// The end of the text counts as a boundary, a position past it does not. In a text of one two-byte
// character, 0 and 2 are boundaries and 1 is not.
bool on_boundary(std::string_view text, std::size_t pos) {
    return pos == text.size() || (pos < text.size() && !util::is_utf8_continuation(text[pos]));
}

// A converted document's text from the blocking pool; the converters never
// run on the asynchronous workers.
asio::awaitable<NoteAnswer> converted_text(async::Runtime& runtime, fs::path file, DocKind kind) {
    auto job = [file = std::move(file), kind] {
        return json::ordered_json(trelvin::notes::document_text(file, kind));
    };
    // A converter that throws becomes an ordinary error answer. Its message is copied here because
    // the exception does not outlive its handler.
    std::string failure;
    try {
        co_return co_await runtime.run_blocking(std::move(job));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    co_return std::unexpected(std::move(failure));
}

}  // namespace

// read_note needs this full path for the converters, which take a file path and not a descriptor.
std::expected<fs::path, std::string> resolve_note_path(std::string_view vault, std::string_view path) {
    auto resolved = workspace::resolve_in_workspace(fs::path(vault), path);
    if (!resolved) return std::unexpected(resolved.error().message());
    return std::move(*resolved);
}

// An extension without a known kind is refused too, as an empty kind does not equal Text;
// read_note, in contrast, reads such a file as text.
std::optional<std::string> refuse_unwritable(std::string_view path) {
    if (doc_kind(extension_of(path)) == DocKind::Text) return std::nullopt;
    return std::string(path) + ": read here, not written";
}

// Ignores case when lowering keeps every position, and compares exactly otherwise. In "See
// [[Plan]] and plan" the title "Plan" is first found at 6, where the link opened at 4 is not yet
// closed; the search goes on from 10 and finds 17, where "]]" lies between the link's start and
// the hit, so 17 is returned.
std::optional<std::size_t> find_plain_mention(std::string_view text, std::string_view title) {
    if (title.empty()) return std::nullopt;
    std::string lower_text, lower_title;
    std::string_view hay = text, needle = title;
    if (lowering_keeps_positions(text)) {
        lower_text = util::to_lower(text);
        lower_title = util::to_lower(title);
        hay = lower_text;
        needle = lower_title;
    }
    // An empty needle matches without moving the search forward, so the loop might never end.
    if (needle.empty()) return std::nullopt;
    for (std::size_t at = 0; at <= hay.size();) {
        auto p = hay.find(needle, at);
        if (p == std::string_view::npos) return std::nullopt;
        at = p + needle.size();
        if (!on_boundary(text, p)) continue;
        // The last place where "[[" can start and still end before the hit is p - 2; a hit at 0 or
        // 1 has no room for one.
        auto open = p >= 2 ? text.rfind("[[", p - 2) : std::string_view::npos;
        if (open != std::string_view::npos &&
            text.substr(open, p - open).find("]]") == std::string_view::npos)
            continue;
        // Measured with the title's own length, not the lowered one's, because link_mention wraps
        // exactly that many bytes of the text.
        auto end = p + title.size();
        if (end > text.size() || !on_boundary(text, end)) continue;
        return p;
    }
    return std::nullopt;
}

// "ideas/Plan.md.md" gives "Plan", and a file named just ".md" gives an empty name.
std::string heading_name(std::string_view path) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    while (name.ends_with(".md")) name.remove_suffix(3);
    return std::string(name);
}

// Replaces the whole note and answers null. The kind is tested before open_note, so a refused path
// does not create the vault.
NoteAnswer write_note(std::string_view vault, std::string_view path, std::string_view content) {
    if (auto refused = refuse_unwritable(path)) return std::unexpected(std::move(*refused));
    auto note = open_note(vault, path, true);
    if (!note) return std::unexpected(std::move(note.error()));
    // The zero byte, which no path can hold, keeps the key's two parts apart: without it vault
    // "/v" with note "ab" and vault "/va" with note "b" would share the key "/vab".
    auto held = note_locks().take(std::string(vault) + '\0' + note->rel);
    auto written = write_text(note->vault.get(), note->rel, path, content);
    if (!written) return std::unexpected(std::move(written.error()));
    return json::ordered_json(nullptr);
}

// Reads, extends and rewrites the note under one lock, so two appends at once both keep their
// line. A missing "ideas/Plan.md" given "buy milk" becomes "# Plan", an empty line, and "buy
// milk".
NoteAnswer append_note(std::string_view vault, std::string_view path, std::string_view line) {
    if (auto refused = refuse_unwritable(path)) return std::unexpected(std::move(*refused));
    auto note = open_note(vault, path, true);
    if (!note) return std::unexpected(std::move(note.error()));
    auto held = note_locks().take(std::string(vault) + '\0' + note->rel);
    std::string text;
    if (auto old = read_text(note->vault.get(), note->rel, path)) {
        text = std::move(*old);
    } else if (old.error().errnum != ENOENT) {
        // Only a missing note may count as empty. Going on after another failure would replace the
        // note with just the new line.
        return std::unexpected(std::move(old.error().text));
    }
    if (text.empty()) {
        text = "# " + heading_name(path) + "\n\n";
    } else if (!text.ends_with('\n')) {
        // Without this the new line would run on from the note's last one.
        text += '\n';
    }
    // Trailing white space goes, line feeds included, so the appended text ends in exactly one
    // line feed.
    text += util::trim_end(line);
    text += '\n';
    auto written = write_text(note->vault.get(), note->rel, path, text);
    if (!written) return std::unexpected(std::move(written.error()));
    return json::ordered_json(nullptr);
}

// Documents of every kind can be deleted, not only those that can be written.
NoteAnswer delete_note(std::string_view vault, std::string_view path) {
    auto note = open_note(vault, path, false);
    if (!note) return std::unexpected(std::move(note.error()));
    // An empty path is the vault itself and leaves no name to remove.
    if (note->rel.empty()) return std::unexpected(errno_error(path, EISDIR));
    auto [parent, name] = split_parent(note->rel);
    // The descriptor serves only as the place unlinkat works from, so O_PATH is enough and the
    // folder need not be readable. A symbolic link as the last component is itself removed, not
    // its target.
    auto dir = workspace::open_beneath(note->vault.get(), parent, O_PATH | O_DIRECTORY);
    if (!dir) return std::unexpected(file_error(path, dir.error()));
    // Removing a folder's name this way fails with EISDIR, as it should.
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0) return std::unexpected(errno_error(path, errno));
    return json::ordered_json(nullptr);
}

// Moves a note or a folder within one vault, making the target's missing parent folders. Both
// paths are checked before anything is opened or made.
NoteAnswer rename_note(std::string_view vault, std::string_view from, std::string_view to) {
    auto from_rel = relative_note(vault, from);
    if (!from_rel) return std::unexpected(std::move(from_rel.error()));
    auto to_rel = relative_note(vault, to);
    if (!to_rel) return std::unexpected(std::move(to_rel.error()));
    auto dir = workspace::open_folder(fs::path(vault));
    if (!dir) return std::unexpected(file_error(from, dir.error()));
    const std::string exists = std::string(to) + ": already exists";
    // Tested before the folders are made, so a taken name leaves no new folders behind. This is
    // only the early answer; the flag on the rename below is what holds against a file made
    // meanwhile.
    if (workspace::open_beneath(dir->get(), *to_rel, O_PATH)) return std::unexpected(exists);
    // The vault itself can be neither moved nor used as the new name.
    if (from_rel->empty() || to_rel->empty()) return std::unexpected(errno_error(from, EBUSY));
    auto [from_parent, from_name] = split_parent(*from_rel);
    auto [to_parent, to_name] = split_parent(*to_rel);
    auto to_dir = workspace::make_folders_beneath(dir->get(), to_parent);
    if (!to_dir) return std::unexpected(file_error(to, to_dir.error()));
    auto from_dir = workspace::open_beneath(dir->get(), from_parent, O_PATH | O_DIRECTORY);
    if (!from_dir) return std::unexpected(file_error(from, from_dir.error()));
    // No replacing: a file made at `to` since the test above is kept.
    if (::renameat2(from_dir->get(), from_name.c_str(), to_dir->get(), to_name.c_str(), RENAME_NOREPLACE) !=
        0) {
        // The same text as for the early test, so the caller sees one message whenever the name
        // was taken.
        if (errno == EEXIST) return std::unexpected(exists);
        return std::unexpected(errno_error(from, errno));
    }
    return json::ordered_json(nullptr);
}

// Turns the first plain mention into a wiki link. The lock spans the read and the write, so the
// position found still fits the text being rewritten.
NoteAnswer link_mention(std::string_view vault, std::string_view path, std::string_view title) {
    if (auto refused = refuse_unwritable(path)) return std::unexpected(std::move(*refused));
    auto note = open_note(vault, path, false);
    if (!note) return std::unexpected(std::move(note.error()));
    auto held = note_locks().take(std::string(vault) + '\0' + note->rel);
    auto text = read_text(note->vault.get(), note->rel, path);
    if (!text) return std::unexpected(std::move(text.error().text));
    auto at = find_plain_mention(*text, title);
    // Without a mention nothing is written, and the file stays as it was.
    if (!at) return json::ordered_json(false);
    std::string linked;
    // The four extra bytes are the two pairs of brackets.
    linked.reserve(text->size() + 4);
    linked.append(*text, 0, *at);
    linked += "[[";
    // Copied from the note and not from the title, so the writer's spelling stays: "see plan
    // today" with the title "Plan" becomes "see [[plan]] today".
    linked.append(*text, *at, title.size());
    linked += "]]";
    linked.append(*text, *at + title.size());
    auto written = write_text(note->vault.get(), note->rel, path, linked);
    if (!written) return std::unexpected(std::move(written.error()));
    return json::ordered_json(true);
}

// Chooses by the path's extension: a known kind other than Text is converted on the blocking pool,
// while Text and unknown extensions are read beneath the vault's descriptor and must be UTF-8. The
// strings are taken by value so that they last across the waits.
asio::awaitable<NoteAnswer> read_note(async::Runtime& runtime, std::string vault, std::string path) {
    auto resolved = resolve_note_path(vault, path);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    auto kind = doc_kind(extension_of(path));
    if (kind && *kind != DocKind::Text)
        co_return co_await converted_text(runtime, std::move(*resolved), *kind);
    auto note = open_note(vault, path, false);
    if (!note) co_return std::unexpected(std::move(note.error()));
    // The answer's JSON form is made in the text's own buffer: room for its
    // escapes (line feeds, quotes), one in 16 bytes, saves moving it whole.
    auto text = read_text(note->vault.get(), note->rel, path, 16);
    if (!text) co_return std::unexpected(std::move(text.error().text));
    co_return json::ordered_json(std::move(*text));
}

asio::awaitable<NoteAnswer> list_notes(async::Runtime& runtime, std::string vault) {
    std::error_code ec;
    // A missing vault gets an error here instead of a list. The error code keeps is_directory from
    // throwing; a path that cannot be examined counts as no folder.
    if (!fs::is_directory(fs::path(vault), ec)) co_return std::unexpected(vault + ": not a folder");
    auto listed = co_await files::workspace_tree(runtime, fs::path(vault), false);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    co_return files::to_json(std::move(*listed));
}

// The result has two layers: an error when the dialog failed, then an empty choice when no folder
// was picked, which is answered with null and not as a failure.
asio::awaitable<NoteAnswer> pick_vault(files::FolderChooser& chooser) {
    auto choice = co_await chooser.choose_folder_dialog();
    if (!choice) co_return std::unexpected(std::move(choice.error()));
    if (!*choice) co_return json::ordered_json(nullptr);
    co_return json::ordered_json(std::move(**choice));
}

}  // namespace trelvin::app::notes
