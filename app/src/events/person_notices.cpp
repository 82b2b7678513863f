/*
 * Turns the notices of the run into JSON, either as one list on request or as events sent one by
 * one. Both ways build their records with the same function, so a listed notice and a later one
 * have the same shape.
 */
#include "events/person_notices.hpp"

#include <string>

#include "util/utf8.hpp"

namespace trelvin::app::events {

json::ordered_json notice_record(const util::Notice& notice) {
    json::ordered_json record = json::ordered_json::object();
    // Paths, and texts quoting them, need not be UTF-8; the event must be.
    record["key"] = util::from_utf8_lossy(notice.key);
    record["text"] = util::from_utf8_lossy(notice.text);
    // An empty path is written as JSON null, which is what a default-built value holds, not as an
    // empty string.
    record["path"] =
        notice.path.empty() ? json::ordered_json() : json::ordered_json(util::from_utf8_lossy(notice.path));
    record["at_ms"] = notice.at_ms;
    record["replaces"] = notice.replaces.empty() ? json::ordered_json()
                                                 : json::ordered_json(util::from_utf8_lossy(notice.replaces));
    return record;
}

json::ordered_json notice_records() {
    json::ordered_json list = json::ordered_json::array();
    for (const util::Notice& notice : util::person_notices()) list.push_back(notice_record(notice));
    return list;
}

void send_notices_to_windows(const std::shared_ptr<EventSink>& events) {
    util::set_notice_listener([weak = std::weak_ptr<EventSink>(events)](const util::Notice& notice) {
        // The locked pointer keeps the sink alive until emit returns, even if its last owner lets
        // go meanwhile.
        if (auto sink = weak.lock()) sink->emit(std::string(kPersonNoticeEvent), notice_record(notice));
    });
}

}  // namespace trelvin::app::events
