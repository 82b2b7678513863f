#pragma once
// The one error type of the core modules. Callers format it once with
// message() and pass the text on; they match on kind() to tell errors apart.
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

namespace trelvin {

// The system's description of an error number followed by " (os error N)",
// the form every operating-system failure is shown in.
std::string os_error_text(int errnum);

struct IoError {
    // errnum is 0 for failures the system did not number ("failed to write
    // whole buffer"); the text then stands alone.
    int errnum = 0;
    std::string text;

    static IoError from_errno(int e);
    static IoError other(std::string text);
    std::string message() const;
    bool operator==(const IoError&) const = default;
};

class CoreError {
public:
    enum class Kind : std::uint8_t {
        Config,
        UnknownConnection,
        ReadOnly,
        SqlRejected,
        QuotaExhausted,
        RateLimited,
        BudgetSpent,
        Provider,
        AuthRequired,
        Secrets,
        Database,
        Io,
    };

    static CoreError config(std::string text) { return {Kind::Config, std::move(text)}; }
    static CoreError unknown_connection(std::string name) {
        return {Kind::UnknownConnection, std::move(name)};
    }
    static CoreError read_only(std::string name) { return {Kind::ReadOnly, std::move(name)}; }
    static CoreError sql_rejected(std::string reason) { return {Kind::SqlRejected, std::move(reason)}; }
    static CoreError quota_exhausted(std::string text) { return {Kind::QuotaExhausted, std::move(text)}; }
    static CoreError rate_limited(std::uint32_t attempts);
    static CoreError budget_spent(std::uint64_t spent, std::uint64_t budget);
    static CoreError provider(std::string text) { return {Kind::Provider, std::move(text)}; }
    static CoreError auth_required(std::string text) { return {Kind::AuthRequired, std::move(text)}; }
    static CoreError secrets(std::string text) { return {Kind::Secrets, std::move(text)}; }
    static CoreError database(std::string text) { return {Kind::Database, std::move(text)}; }
    static CoreError io(IoError e);
    static CoreError io_errno(int errnum) { return io(IoError::from_errno(errnum)); }
    static CoreError io(const std::error_code& ec);

    Kind kind() const { return kind_; }
    // The text datum (Config … Database except the numeric variants).
    const std::string& text() const { return text_; }
    std::uint32_t attempts() const { return static_cast<std::uint32_t>(a_); }
    std::uint64_t spent() const { return a_; }
    std::uint64_t budget() const { return b_; }
    const IoError& io_error() const { return io_; }

    // The sentence shown to people and agents.
    std::string message() const;
    // Variant name with its data, for failures that should not happen.
    std::string debug() const;

    bool operator==(const CoreError&) const = default;

private:
    CoreError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    CoreError(Kind k) : kind_(k) {}

    Kind kind_;
    std::string text_;
    std::uint64_t a_ = 0;
    std::uint64_t b_ = 0;
    IoError io_;
};

template <typename T>
using Result = std::expected<T, CoreError>;

}  // namespace trelvin
