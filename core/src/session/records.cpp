/*
 * Builds the JSON objects for the stored-session records, one key at a time. ordered_json keeps
 * insertion order, so moving an assignment changes the order of the output. The key names are the
 * outward format and needn't match the member names; a turn nests its savings through the
 * CacheSavings overload.
 */
#include "session/records.hpp"

namespace trelvin::session {
using json::or_null;
using json::ordered_json;

ordered_json to_json(const CacheSavings& s) {
    ordered_json j = ordered_json::object();
    j["read"] = s.read;
    j["write"] = s.write;
    j["usd"] = s.usd;
    return j;
}

ordered_json to_json(const TurnStat& t) {
    ordered_json j = ordered_json::object();
    j["session_id"] = or_null(t.session_id);
    j["agent"] = t.agent;
    j["provider"] = t.provider;
    j["model"] = t.model;
    j["started_ms"] = t.started_ms;
    j["ms"] = t.ms;
    j["input"] = t.input;
    j["output"] = t.output;
    j["cache_read"] = t.cache_read;
    j["cache_write"] = t.cache_write;
    j["cost"] = or_null(t.cost);
    // Both branches must have one type, hence the explicit null object.
    j["saved"] = t.saved ? to_json(*t.saved) : ordered_json(nullptr);
    j["tools"] = t.tools;
    j["ok"] = t.ok;
    j["tab"] = or_null(t.tab);
    j["project"] = or_null(t.project);
    j["branch"] = or_null(t.branch);
    j["title"] = or_null(t.title);
    return j;
}

ordered_json to_json(const SavedQuery& q) {
    ordered_json j = ordered_json::object();
    j["id"] = q.id;
    j["name"] = q.name;
    j["sql"] = q.sql;
    return j;
}

ordered_json to_json(const SavedFilter& f) {
    ordered_json j = ordered_json::object();
    j["id"] = f.id;
    j["name"] = f.name;
    // Embedded as a JSON value, not as quoted text, so a body that failed to parse shows as null.
    j["body"] = f.body;
    return j;
}

ordered_json to_json(const SavingCount& c) {
    ordered_json j = ordered_json::object();
    j["kind"] = c.kind;
    j["count"] = c.count;
    j["cut"] = c.cut;
    return j;
}

ordered_json to_json(const SessionMatch& m) {
    ordered_json j = ordered_json::object();
    j["id"] = m.id;
    j["title"] = m.title;
    return j;
}

}  // namespace trelvin::session
