#pragma once
// The tokenizer of the embedding model, read from its tokenizer.json: the
// file's normalizer, Metaspace pre-tokenizer and Unigram vocabulary, with
// <s> … </s> around at most 512 ids.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace trelvin::notes {

// Ids kept for one text, <s> and </s> included.
inline constexpr std::size_t kMaxTokens = 512;

class Tokenizer {  // immutable after load; encode is thread-safe
public:
    struct Impl;
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Ids with <s> first and </s> last, at most kMaxTokens in all.
    std::vector<std::int64_t> encode(std::string_view text) const;

private:
    std::unique_ptr<Impl> impl_;
};

// A file that is missing, unreadable, not JSON or built of components other
// than those above is a config error.
Result<std::shared_ptr<const Tokenizer>> load_tokenizer(const std::filesystem::path& file);

}  // namespace trelvin::notes
