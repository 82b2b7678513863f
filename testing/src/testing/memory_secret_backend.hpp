#pragma once
// A secret holder kept in memory, standing in for the system keyring where
// a test is about the files rather than the keyring. It records every
// operation so a test can see what was asked of the keyring, and a test
// can make it fail.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "secrets/backend.hpp"

namespace trelvin::secrets {

class MemoryBackend final : public SecretBackend {
public:
    Result<std::optional<std::string>> get(std::string_view name) override {
        std::lock_guard g(mutex_);
        calls_.push_back("get " + std::string(name));
        if (failure_) return std::unexpected(*failure_);
        auto it = entries_.find(std::string(name));
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    Result<void> set(std::string_view name, std::string_view value) override {
        std::lock_guard g(mutex_);
        calls_.push_back("set " + std::string(name));
        if (failure_) return std::unexpected(*failure_);
        if (set_failure_) return std::unexpected(*set_failure_);
        entries_.insert_or_assign(std::string(name), std::string(value));
        return {};
    }
    Result<void> remove(std::string_view name) override {
        std::lock_guard g(mutex_);
        calls_.push_back("remove " + std::string(name));
        if (failure_) return std::unexpected(*failure_);
        entries_.erase(std::string(name));
        return {};
    }

    // Direct access, not recorded.
    std::map<std::string, std::string> entries() const {
        std::lock_guard g(mutex_);
        return entries_;
    }
    void put(const std::string& name, const std::string& value) {
        std::lock_guard g(mutex_);
        entries_.insert_or_assign(name, value);
    }
    void erase(const std::string& name) {
        std::lock_guard g(mutex_);
        entries_.erase(name);
    }
    std::vector<std::string> take_calls() {
        std::lock_guard g(mutex_);
        return std::exchange(calls_, {});
    }
    void fail_with(std::optional<CoreError> error) {
        std::lock_guard g(mutex_);
        failure_ = std::move(error);
    }
    // Fails every set alone, as a keyring with nowhere to store does.
    void fail_sets_with(std::optional<CoreError> error) {
        std::lock_guard g(mutex_);
        set_failure_ = std::move(error);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    std::vector<std::string> calls_;
    std::optional<CoreError> failure_;
    std::optional<CoreError> set_failure_;
};

}  // namespace trelvin::secrets
