#include "process/tail_buffer.hpp"

#include "process/utf8_carry.hpp"
#include "util/utf8.hpp"

namespace trelvin::process {

std::string Captured::text() const {
    std::string_view view(bytes);
    if (truncated()) {
        for (int i = 0; i < 3 && !view.empty() && util::is_utf8_continuation(view.front()); ++i)
            view.remove_prefix(1);
    }
    Utf8Carry carry;
    std::string text = carry.feed(view);
    text += carry.finish();
    return text;
}

void TailBuffer::append(std::string_view chunk) {
    total_ += chunk.size();
    if (chunk.size() >= cap_) {
        buf_.assign(chunk.substr(chunk.size() - cap_));
        return;
    }
    buf_.append(chunk);
    if (buf_.size() > cap_ && buf_.size() - cap_ > cap_) buf_.erase(0, buf_.size() - cap_);
}

Captured TailBuffer::take() && {
    if (buf_.size() > cap_) buf_.erase(0, buf_.size() - cap_);
    Captured c;
    c.dropped = total_ - buf_.size();
    c.bytes = std::move(buf_);
    return c;
}

}  // namespace trelvin::process
