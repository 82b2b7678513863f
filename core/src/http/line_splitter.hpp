#pragma once
// Cuts a streamed body (server-sent events, JSON lines) into lines as its
// pieces arrive, whatever the piece boundaries. Each byte is looked at once
// and copied at most once, so one long line arriving a byte at a time costs
// linear time. A line is handed over with its "\n"; splitting only at "\n"
// also keeps every UTF-8 character whole.
#include <string>
#include <string_view>

namespace trelvin::http {

class LineSplitter {
public:
    // Hands each line completed by `bytes` to on_line(std::string_view), in
    // order. on_line returns false to stop: the rest of `bytes` is dropped and
    // feed returns false.
    template <typename OnLine>
    bool feed(std::string_view bytes, OnLine&& on_line) {
        while (!bytes.empty()) {
            auto end = bytes.find('\n');
            if (end == std::string_view::npos) {
                partial_.append(bytes);
                return true;
            }
            std::string_view head = bytes.substr(0, end + 1);
            bytes.remove_prefix(end + 1);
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
    // for the tiny pieces a slow network hands over.
    void keep(std::string_view bytes) { partial_.append(bytes); }

    // What came after the last line feed.
    std::string_view pending() const { return partial_; }

private:
    std::string partial_;
};

}  // namespace trelvin::http
