#pragma once
// The plain records the stored-session queries return, with their JSON forms
// (keys in field order, absent values as null).
#include <cstdint>
#include <optional>
#include <string>

#include "json/value.hpp"

namespace trelvin::session {

// What prompt caching changed for one turn.
struct CacheSavings {
    double read = 0.0;   // token equivalents saved by cache reads
    double write = 0.0;  // token equivalents added by cache writes
    double usd = 0.0;    // net saving in US dollars
    bool operator==(const CacheSavings&) const = default;
};

// One recorded turn.
struct TurnStat {
    std::optional<std::int64_t> session_id;
    std::string agent;
    std::string provider;
    std::string model;
    std::int64_t started_ms = 0;
    std::int64_t ms = 0;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cache_read = 0;
    std::int64_t cache_write = 0;
    std::optional<double> cost;
    std::optional<CacheSavings> saved;
    std::uint32_t tools = 0;
    bool ok = true;
    std::optional<std::string> tab;
    std::optional<std::string> project;
    std::optional<std::string> branch;
    // Title of the turn's stored conversation, while that row exists.
    std::optional<std::string> title;
    bool operator==(const TurnStat&) const = default;
};

struct SavedQuery {
    std::int64_t id = 0;
    std::string name;
    std::string sql;
    bool operator==(const SavedQuery&) const = default;
};

struct SavedFilter {
    std::int64_t id = 0;
    std::string name;
    // null when the stored body is not JSON.
    json::ordered_json body;
    bool operator==(const SavedFilter&) const = default;
};

struct SavingCount {
    std::string kind;
    std::int64_t count = 0;
    // Sum of the reductions, in the kind's unit.
    std::int64_t cut = 0;
    bool operator==(const SavingCount&) const = default;
};

struct SessionMatch {
    std::int64_t id = 0;
    std::string title;
    bool operator==(const SessionMatch&) const = default;
};

// What the list of stored conversations shows beside a title: when its
// newest message was stored (ms), the folder it worked in and the agent's
// key, each none when not known (conversations stored before these were).
struct ChatFacts {
    std::optional<std::int64_t> at_ms;
    std::optional<std::string> folder;
    std::optional<std::string> agent;
    bool operator==(const ChatFacts&) const = default;
};

json::ordered_json to_json(const CacheSavings& s);
json::ordered_json to_json(const TurnStat& t);
json::ordered_json to_json(const SavedQuery& q);
json::ordered_json to_json(const SavedFilter& f);
json::ordered_json to_json(const SavingCount& c);
json::ordered_json to_json(const SessionMatch& m);

}  // namespace trelvin::session
