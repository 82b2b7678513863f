#pragma once
// A perfect hash over a fixed set of keys (hash, displace and compress): a
// lookup costs one hash computation, one table probe and one key
// comparison. Built once when the program is built, read at run time.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::desktop::phf {

// Keys per bucket on average; one displacement pair per bucket.
inline constexpr std::size_t kKeysPerBucket = 5;

struct Hashes {
    std::uint32_t g, f1, f2;
};

inline std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

inline Hashes hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = mix(seed ^ (key.size() * 0x9e3779b97f4a7c15ULL));
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, key.data() + i, 8);
        h = mix(h ^ word) * 0x9e3779b97f4a7c15ULL;
    }
    std::uint64_t tail = 0;
    if (i < key.size()) std::memcpy(&tail, key.data() + i, key.size() - i);
    h = mix(h ^ tail ^ 0xff);
    const std::uint64_t h2 = mix(h + 0x9e3779b97f4a7c15ULL);
    return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
            static_cast<std::uint32_t>(h2)};
}

inline std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
    return d2 + f1 * d1 + f2;  // wraps on purpose
}

struct Index {
    std::uint64_t seed = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> disps{};
    std::vector<std::uint32_t> map{};  // slot -> key number
};

// The view the generated tables give at run time.
struct IndexView {
    std::uint64_t seed = 0;
    std::span<const std::pair<std::uint32_t, std::uint32_t>> disps{};
    std::span<const std::uint32_t> map{};
};

// The key number that `key` would be if it is one of the keys; the caller
// compares the key stored there.
inline std::optional<std::uint32_t> probe(const IndexView& index, std::string_view key) {
    if (index.map.empty() || index.disps.empty()) return std::nullopt;
    const Hashes h = hash(key, index.seed);
    const auto [d1, d2] = index.disps[h.g % index.disps.size()];
    return index.map[displace(h.f1, h.f2, d1, d2) % index.map.size()];
}

namespace detail {

inline std::optional<Index> try_build(std::span<const std::string_view> keys, std::uint64_t seed) {
    const std::size_t n = keys.size();
    const std::size_t buckets_len = (n + kKeysPerBucket - 1) / kKeysPerBucket;
    std::vector<Hashes> hashes;
    hashes.reserve(n);
    for (auto k : keys) hashes.push_back(hash(k, seed));

    std::vector<std::vector<std::uint32_t>> buckets(buckets_len);
    for (std::uint32_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_len].push_back(i);
    std::vector<std::uint32_t> order(buckets_len);
    for (std::uint32_t b = 0; b < buckets_len; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });

    Index index;
    index.seed = seed;
    index.disps.assign(buckets_len, {0, 0});
    constexpr std::uint32_t unset = 0xffffffffu;
    index.map.assign(n, unset);
    // Slots tried for the current bucket, stamped with the attempt number so
    // the array need not be cleared between attempts.
    std::vector<std::uint64_t> try_map(n, 0);
    std::uint64_t generation = 0;
    std::vector<std::pair<std::size_t, std::uint32_t>> placed;

    for (auto b : order) {
        const auto& bucket = buckets[b];
        bool done = false;
        for (std::uint32_t d1 = 0; d1 < n && !done; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !done; ++d2) {
                ++generation;
                placed.clear();
                bool fits = true;
                for (auto key : bucket) {
                    const std::size_t slot = displace(hashes[key].f1, hashes[key].f2, d1, d2) % n;
                    if (index.map[slot] != unset || try_map[slot] == generation) {
                        fits = false;
                        break;
                    }
                    try_map[slot] = generation;
                    placed.emplace_back(slot, key);
                }
                if (!fits) continue;
                index.disps[b] = {d1, d2};
                for (auto [slot, key] : placed) index.map[slot] = key;
                done = true;
            }
        }
        if (!done) return std::nullopt;
    }
    return index;
}

}  // namespace detail

// Builds the index for distinct keys; key number i is keys[i].
inline Index build(std::span<const std::string_view> keys) {
    if (keys.empty()) return {};
    for (std::uint64_t seed = 0x7472656c76696e00ULL;; ++seed)
        if (auto index = detail::try_build(keys, seed)) return *std::move(index);
}

inline IndexView view(const Index& index) { return {index.seed, index.disps, index.map}; }

}  // namespace trelvin::desktop::phf
