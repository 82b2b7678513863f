/*
 * Turns a finished turn into a cross-review, and a reviewer's answer into the reviewed tab's
 * record. cross_review_task is the way in after a turn: a tab whose state names a reviewed tab
 * hands its answer to take_reviewer_answer, while another tab waits out a pause and goes on to
 * run_cross_review. That claims the change set, opens the reviewer tab and stores a record with
 * the reviewer's id, which take_reviewer_answer later matches. Records come out of the shared
 * store as copies, so a change counts only once it is stored again.
 */
#include "review/cross_review/runs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <utility>

#include "discussions/open_tab.hpp"
#include "discussions/open_tabs.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "review/checks/settings.hpp"
#include "review/cross_review/answer.hpp"
#include "review/cross_review/change_set.hpp"
#include "review/cross_review/settings.hpp"
#include "review/pause.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "tabs/closing.hpp"
#include "util/chars.hpp"

namespace trelvin::app::review {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kCutNote = "\n(The diff is cut here; read the files for the rest.)";

struct ReviewedTab {
    std::string title;
    std::string group;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> reviews;
    sessions::TabStatus status = sessions::TabStatus::Idle;
};

// The read guard lives only until this returns, so callers can await on the copy without holding
// the tab's state. The copy can grow stale, which is why cross_review_task takes a second one
// after its pause.
asio::awaitable<ReviewedTab> copy_of(sessions::Session& tab) {
    auto state = co_await tab.state.read();
    co_return ReviewedTab{state->title, state->group, state->space, state->reviews, state->status};
}

asio::awaitable<bool> space_checks_on(ReviewServices& services, std::string group,
                                      std::optional<std::filesystem::path> folder) {
    // Without a folder no check can stand in the way; run_cross_review then refuses such a tab
    // with its own sentence.
    if (!folder) co_return false;
    auto read = [group = std::move(group), folder = std::move(*folder)] {
        return folder_check_setting(folder, group).on;
    };
    co_return co_await services.runtime->run_blocking(std::move(read));
}

// A git failure gives "HEAD", the same word git prints for a detached head, so the brief always
// has something to name.
asio::awaitable<std::string> branch_of(std::filesystem::path folder) {
    std::vector<std::string> args = {"rev-parse", "--abbrev-ref", "HEAD"};
    auto branch = co_await git::run_git(std::move(folder), std::move(args));
    co_return branch ? std::move(*branch) : std::string("HEAD");
}

// Runs through the whole transcript and keeps the latest error; empty when there is none, which
// leaves a failed record with an empty body.
std::string last_error_line(const sessions::Session& tab) {
    std::string last;
    for (const auto& entry : tab.transcript.entries())
        if (entry.role == sessions::TranscriptRole::Error) last = entry.text;
    return last;
}

// A reviewer tab's finished turn: the reviewed tab's record, while it still
// names this reviewer.
asio::awaitable<void> take_reviewer_answer(ReviewServicesPtr services, sessions::SessionPtr tab,
                                           std::string reviewed, std::string answer, bool ended_well) {
    auto record = services->cross_reviews->cross_review_of(reviewed);
    // A record that has since been given another reviewer, or had its reviewer cleared, does not
    // match, so a late answer cannot overwrite it.
    if (!record || record->reviewer != tab->id) co_return;
    if (ended_well) {
        ReviewAnswer read = parse_review_answer(answer);
        record->state = CrossReviewState::Done;
        // Built first, because it needs the count of notes and the answer text, and both are moved
        // away below.
        record->status = cross_review_summary_line(record->agent, read.notes.size(), answer);
        record->summary = std::move(read.summary);
        record->notes = std::move(read.notes);
        record->body = std::move(answer);
        // The tab closes only when the person neither selected it before nor has it in front now.
        // A failed review does not come through here, so its tab stays open.
        const bool keep = services->cross_reviews->is_noted_tab(tab->id) ||
                          co_await sessions::active_tab_id(*services->sessions) == tab->id;
        if (!keep) co_await close_tab_quietly(*services, tab->id);
    } else {
        record->state = CrossReviewState::Failed;
        record->status = fmt::format("{}'s review failed", record->agent);
        record->body = last_error_line(*tab);
    }
    // Stored before it is announced, so a window that asks for the record on hearing the event
    // finds this one.
    services->cross_reviews->store_cross_review(reviewed, *record);
    emit_cross_review(*services->events, *record);
}

}  // namespace

std::string review_instructions(std::string_view brief, std::string_view title, std::string_view task,
                                std::string_view diff, std::span<const std::string> new_files) {
    std::string_view shown = diff;
    std::string_view note;
    if (diff.size() > kReviewDiffBytes) {
        // The cut never splits a character: if a three-byte one starts at byte 59999, the text
        // ends just before it. A diff of exactly 60000 bytes is shown whole.
        shown = diff.substr(0, util::floor_char_boundary(diff, kReviewDiffBytes));
        note = kCutNote;
    }
    std::string files;
    if (!new_files.empty())
        files = fmt::format("\nNew files, not in the diff: {}\n", fmt::join(new_files, ", "));
    return fmt::format(
        "{}This review was started automatically; nobody is watching, and your writes, commands and "
        "permission requests are refused. The tab's task (\u201c{}\u201d):\n\n{}\n\nThe "
        "diff:\n```diff\n{}\n```{}\n{}"
        "\nAnswer in this shape, nothing after it:\nSUMMARY: one line \u2014 ship, fix first, or rethink "
        "\u2014 and why.\n- path/to/file.ext:LINE \u2014 the problem, and the fix.\nOne finding per line, "
        "each starting with the file and line it is about. If nothing needs changing, write `SUMMARY: No "
        "issues.` and no findings.",
        brief, title, task, shown, note, files);
}

std::string review_task_text(std::span<const sessions::TranscriptEntry> entries, std::string_view title) {
    const sessions::TranscriptEntry* first = nullptr;
    const sessions::TranscriptEntry* last = nullptr;
    for (const auto& entry : entries)
        if (entry.role == sessions::TranscriptRole::You) {
            if (!first) first = &entry;
            last = &entry;
        }
    if (!first) return std::string(title);
    // Compares texts, not entries, so a single message or the same one sent twice appears once. Of
    // "add login", "use a form", "now test it", the first and the third are given and the middle
    // one is dropped.
    if (first->text == last->text) return first->text;
    return fmt::format("{}\n\n(Latest message:)\n{}", first->text, last->text);
}

asio::awaitable<void> close_tab_quietly(ReviewServices& services, std::string id) {
    const auto parts = tabs::close_parts(*services.tabs);
    (void)co_await sessions::close_tab(*services.sessions, std::move(id), false, parts);
    (void)co_await tabs::finish_tab_close(*services.tabs);
}

// The refusals for a reviewer tab, a missing folder and an empty diff come before the claim, so
// none of them records a fingerprint that would block a later run.
asio::awaitable<std::expected<CrossReview, std::string>> run_cross_review(ReviewServicesPtr services,
                                                                          sessions::SessionPtr tab,
                                                                          bool force) {
    const ReviewedTab facts = co_await copy_of(*tab);
    if (facts.reviews) co_return std::unexpected(std::string(kReviewerNotReviewed));
    if (!facts.folder) co_return std::unexpected(std::string(kNoFolderForReview));
    auto found = co_await diff_since_base(*services->runtime, *facts.folder);
    if (!found) co_return std::unexpected(std::string(kNothingToReview));
    const ChangeSet changes = std::move(*found);

    CrossReviews& store = *services->cross_reviews;
    // A running record whose reviewer tab is gone would never get an answer, and claim_change_set
    // refuses while a review runs, even with force. Marking it failed first lets the tab be
    // reviewed again.
    if (auto current = store.cross_review_of(tab->id);
        current && current->state == CrossReviewState::Running && current->reviewer) {
        if (!co_await sessions::find_session(*services->sessions, *current->reviewer)) {
            current->state = CrossReviewState::Failed;
            current->reviewer.reset();
            current->status = fmt::format("{}'s review was closed before it answered", current->agent);
            store.store_cross_review(tab->id, std::move(*current));
        }
    }
    if (!store.claim_change_set(tab->id, changes.fingerprint, force))
        co_return std::unexpected(std::string(kAlreadyReviewed));

    const SpaceReview setting = co_await read_space_review(*services, facts.group);
    const ReviewerPick pick = co_await reviewer_choices(*services, tab, setting);
    const std::string branch = co_await branch_of(*facts.folder);
    const auto base = co_await git::merge_base(*facts.folder);
    const auto entries = tab->transcript.entries();
    const std::string instructions =
        review_instructions(discussions::reviewer_brief(branch, base), facts.title,
                            review_task_text(entries, facts.title), changes.diff, changes.new_files);

    // Remembered before the opening and set again after it, also when the opening fails, so the
    // person's selected tab stays in front.
    const std::string active = co_await sessions::active_tab_id(*services->sessions);
    discussions::TabOpenRequest request;
    request.group = facts.group;
    request.folder = facts.folder->string();
    // The link back to the reviewed tab: a tab whose state carries it is refused by
    // run_cross_review, and its finished turns go to take_reviewer_answer.
    request.reviews = tab->id;
    request.provider = pick.provider;
    request.model = pick.model;
    request.title = fmt::format("Review: {}", facts.title);
    request.level = "ask";
    auto opened = co_await discussions::start_tab_turn(*services->tabs, std::move(request));
    (void)co_await sessions::set_active_tab(*services->sessions, active);
    if (!opened) {
        store.reset_review_entry(tab->id, std::nullopt);
        co_return std::unexpected(std::move(opened.error()));
    }
    co_await sessions::save_rail(*services->sessions);

    CrossReview record;
    record.tab = tab->id;
    record.state = CrossReviewState::Running;
    record.reviewer = opened->info.id;
    record.agent = pick.name;
    record.model = pick.model.empty() ? std::string("default model") : pick.model;
    // Until a good answer replaces it, the summary tells why this reviewer was picked.
    record.summary = pick.why;
    record.status = fmt::format("{} is reviewing", pick.name);
    // The tab exists but its agent did not start. That is still returned as a record, in the
    // failed state, and not as an error; the opened event is not sent.
    if (opened->start_failure) {
        record.state = CrossReviewState::Failed;
        record.status = fmt::format("{} could not start: {}", pick.name, *opened->start_failure);
    } else {
        // The event carries a list, here with one tab. The instructions travel in it, since the
        // open request above does not hold them.
        json::ordered_json announced = json::ordered_json::array();
        announced.push_back({{"id", opened->info.id},
                             {"title", opened->info.title},
                             {"model", pick.model},
                             {"instructions", instructions}});
        services->events->emit(std::string(discussions::kTabsOpenedEvent), announced);
    }
    store.store_cross_review(tab->id, record);
    emit_cross_review(*services->events, record);
    co_return record;
}

asio::awaitable<void> cross_review_task(ReviewServicesPtr services, sessions::SessionPtr tab,
                                        std::string answer, bool ended_well) {
    const ReviewedTab facts = co_await copy_of(*tab);
    if (facts.reviews) {
        co_await take_reviewer_answer(services, tab, *facts.reviews, std::move(answer), ended_well);
        co_return;
    }
    if (!ended_well) co_return;
    if (!(co_await read_space_review(*services, facts.group)).on) co_return;
    // With checks on, the review follows a passed check instead.
    if (co_await space_checks_on(*services, facts.group, facts.folder)) co_return;
    // Taken out first, because services is moved into the pause call whose other argument reads
    // the wait from the store.
    const auto store = services->cross_reviews;
    // With the ten-second wait, a turn ending at 0 s may take generation 5 and one ending at 4 s
    // generation 6. The first wakes at 10 s, finds 5 overtaken and leaves; the second goes on at
    // 14 s.
    const std::uint64_t generation = store->next_generation(tab->id);
    // The services are not kept alive by a waiting task; a null result means they went away
    // meanwhile, and the task ends.
    services = co_await pause_holding_services_weakly(std::move(services), store->after_turn_wait);
    if (!services) co_return;
    const ReviewedTab now = co_await copy_of(*tab);
    // A tab busy again gets a new task when that turn finishes, so this one gives way.
    if (now.status == sessions::TabStatus::Working || now.status == sessions::TabStatus::Blocked) co_return;
    if (!store->is_current_generation(tab->id, generation)) co_return;
    auto run = co_await run_cross_review(services, tab, false);
    // Nobody waits for an automatic run, so its refusals, such as an unchanged branch, go to
    // stderr only.
    if (!run) std::fputs(fmt::format("cross-review: {}\n", run.error()).c_str(), stderr);
}

}  // namespace trelvin::app::review
