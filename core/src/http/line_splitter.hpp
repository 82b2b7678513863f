#pragma once
// Cuts a streamed body (server-sent events, JSON lines) into lines as its
// pieces arrive, whatever the piece boundaries. Each byte is looked at once
// and copied at most once, so one long line arriving a byte at a time costs
// linear time. A line is handed over with its "\n"; splitting only at "\n"
// also keeps every UTF-8 character whole. A line longer than the splitter's
// bound stops the feed: an endless line from a server is never kept whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace trelvin::http {

class LineSplitter {
public:
    LineSplitter() = default;
    explicit LineSplitter(std::size_t max_line) : max_line_(max_line) {}

    // Hands each line completed by `bytes` to on_line(std::string_view), in
    // order. on_line returns false to stop: the rest of `bytes` is dropped and
    // feed returns false. So it does for a line past the bound (too_long()).
    template <typename OnLine>
    bool feed(std::string_view bytes, OnLine&& on_line) {
        if (too_long_) return false;
        while (!bytes.empty()) {
            auto end = bytes.find('\n');
            if (end == std::string_view::npos) return keep(bytes);
            std::string_view head = bytes.substr(0, end + 1);
            bytes.remove_prefix(end + 1);
            if (head.size() > max_line_ - partial_.size()) return stop_long();
            bool go_on;
            if (partial_.empty()) {
                go_on = on_line(head);
            } else {
                partial_.append(head);
                go_on = on_line(std::string_view(partial_));
                partial_.clear();
            }
            if (!go_on) return false;
        }
        return true;
    }

    // Keeps bytes that hold no line feed (the caller checked): the cheap way
    // for the tiny pieces a slow network hands over. False past the bound.
    bool keep(std::string_view bytes) {
        if (too_long_) return false;
        if (bytes.size() > max_line_ - partial_.size()) return stop_long();
        partial_.append(bytes);
        return true;
    }

    // What came after the last line feed.
    std::string_view pending() const { return partial_; }

    // A line passed the bound: what it held is gone and nothing more is taken.
    bool too_long() const { return too_long_; }

private:
    bool stop_long() {
        too_long_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
        return false;
    }

    std::size_t max_line_ = std::string::npos;
    std::string partial_;
    bool too_long_ = false;
};

}  // namespace trelvin::http
