/*
 * Gets the plain text of one file, choosing the way by the kind the caller passes in. Text is read
 * in this process, while PDF files and workbooks go through one shared routine that runs the
 * converter program and takes its standard output. Failures along either way come back as the
 * empty string, so a caller cannot tell an unreadable file from an empty one.
 */
#include "notes/document_text.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

#include "process/output.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace trelvin::notes {

namespace {

// Far more than a vault's PDF gives; a converter printing more is refused.
constexpr std::size_t kMaxConvertedBytes = std::size_t{64} << 20;

// When the link to the running executable cannot be read, the bare name is left for the process
// launcher to resolve.
std::filesystem::path default_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::path(kConverterName);
    return self.parent_path() / kConverterName;
}

std::string convert(std::string_view mode, const std::filesystem::path& path, const ConverterLimits& limits) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    process::Command cmd;
    cmd.program = (limits.program.empty() ? default_program() : limits.program).string();
    cmd.args = {std::string(mode), ec ? path.string() : absolute.string(), "--address-space",
                std::to_string(limits.address_space_bytes)};
    if (!limits.fault.empty()) {
        cmd.args.emplace_back("--fault");
        cmd.args.push_back(limits.fault);
    }
    cmd.stderr_io = process::Stdio::null();
    process::RunOptions opts;
    opts.timeout = limits.time;
    opts.kill_grace = std::chrono::milliseconds(200);
    opts.max_output_bytes = kMaxConvertedBytes;
    opts.drain_after_exit = std::chrono::milliseconds(200);
    auto out = process::output(std::move(cmd), opts);
    if (!out) {
        // A converter that cannot start would fail for each file in turn, so the warning is
        // printed once per process; later calls return the empty text silently.
        static std::once_flag once;
        std::call_once(once, [&] {
            std::fputs(fmt::format("warning: the document converter cannot start ({}); PDF files and "
                                   "workbooks in notes have no text\n",
                                   out.error().message())
                           .c_str(),
                       stderr);
        });
        return {};
    }
    // Output cut short by the time limit, a failed exit or the size limit is dropped whole, so
    // partial text is never taken for the full document.
    if (out->timed_out || !out->status.success() || out->out.truncated()) return {};
    if (!util::is_valid_utf8(out->out.bytes)) return {};
    return std::move(out->out.bytes);
}

}  // namespace

std::string pdf_text(const std::filesystem::path& path, const ConverterLimits& limits) {
    return convert("pdf", path, limits);
}

std::string spreadsheet_text(const std::filesystem::path& path, const ConverterLimits& limits) {
    return convert("sheet", path, limits);
}

std::string document_text(const std::filesystem::path& path, DocKind kind) {
    switch (kind) {
        case DocKind::Text: {
            auto bytes = util::read_regular_file(path, kMaxTextFileBytes, util::FinalLink::Follow);
            // The whole file is checked before the cut, so one invalid byte beyond kMaxTextBytes
            // still empties the text.
            if (!bytes || !util::is_valid_utf8(*bytes)) return {};
            cut_to_max_text(*bytes);
            return std::move(*bytes);
        }
        case DocKind::Pdf:
            return pdf_text(path);
        case DocKind::Spreadsheet: {
            std::string text = spreadsheet_text(path);
            cut_to_max_text(text);
            return text;
        }
        case DocKind::Image:
        case DocKind::Document:
            return {};
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return {};
}

}  // namespace trelvin::notes
