#include "error/error.hpp"

#include <fmt/format.h>
#include <cstring>

namespace trelvin {

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* s = strerror_r(errnum, buf, sizeof buf);
    return fmt::format("{} (os error {})", s, errnum);
}

IoError IoError::from_errno(int e) { return IoError{e, {}}; }
IoError IoError::other(std::string text) { return IoError{0, std::move(text)}; }

std::string IoError::message() const { return errnum != 0 ? os_error_text(errnum) : text; }

CoreError CoreError::rate_limited(std::uint32_t attempts) {
    CoreError e(Kind::RateLimited);
    e.a_ = attempts;
    return e;
}

CoreError CoreError::budget_spent(std::uint64_t spent, std::uint64_t budget) {
    CoreError e(Kind::BudgetSpent);
    e.a_ = spent;
    e.b_ = budget;
    return e;
}

CoreError CoreError::io(IoError err) {
    CoreError e(Kind::Io);
    e.io_ = std::move(err);
    return e;
}

CoreError CoreError::io(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return io(IoError::from_errno(ec.value()));
    return io(IoError::other(ec.message()));
}

std::string CoreError::message() const {
    switch (kind_) {
        case Kind::Config:
            return "config error: " + text_;
        case Kind::UnknownConnection:
            return fmt::format("connection {} is not defined in config", text_);
        case Kind::ReadOnly:
            return fmt::format("connection {} is read-only; refusing to run a write statement", text_);
        case Kind::SqlRejected:
            return "sql rejected: " + text_;
        case Kind::QuotaExhausted:
            return "quota exhausted: " + text_;
        case Kind::RateLimited:
            return fmt::format("rate limited after {} attempts", a_);
        case Kind::BudgetSpent:
            return fmt::format(
                "this message reached its token ceiling ({} of {}) and stopped. Raise or remove "
                "`[budget] message_tokens` in config.toml to let it run on.",
                a_, b_);
        case Kind::Provider:
            return "provider error: " + text_;
        case Kind::AuthRequired:
            return "sign-in required: " + text_;
        case Kind::Secrets:
            return "secret store error: " + text_;
        case Kind::Database:
            return "database error: " + text_;
        case Kind::Io:
            return "io error: " + io_.message();
    }
    return {};
}

std::string CoreError::debug() const {
    static constexpr const char* names[] = {
        "Config",      "UnknownConnection", "ReadOnly",     "SqlRejected", "QuotaExhausted", "RateLimited",
        "BudgetSpent", "Provider",          "AuthRequired", "Secrets",     "Database",       "Io"};
    const char* name = names[static_cast<int>(kind_)];
    switch (kind_) {
        case Kind::RateLimited:
            return fmt::format("{} {{ attempts: {} }}", name, a_);
        case Kind::BudgetSpent:
            return fmt::format("{} {{ spent: {}, budget: {} }}", name, a_, b_);
        case Kind::Io:
            return fmt::format("{}({:?})", name, io_.message());
        default:
            return fmt::format("{}({:?})", name, text_);
    }
}

}  // namespace trelvin
