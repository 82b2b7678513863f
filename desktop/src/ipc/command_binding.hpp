#pragma once
// A row of a command table and how it runs. A command's body is a plain
// function; its parameter types say, in order, where each argument comes
// from:
//   const AppHandle&       the application handle          (row mark app)
//   CallingWindow          the window that made the call   (row mark window)
//   CallFor                who the call is for: the person, or an agent
//                          whose request the page answers  (no mark)
//   RawRequest             the byte body and the headers   (row mark raw)
//   Managed<T>             the managed state of type T
//   any other type         the row's next keyed argument, read as that type
//                          by the JSON reader; std::optional<T> may be
//                          absent or null
// Parameters are values or const references. A synchronous body returns
// CommandResult, an asynchronous one boost::asio::awaitable<CommandResult>.
//
// Rows are made at compile time by `command`, which checks the body against
// the row (kind, marks, number of keys):
//   command<body<&pet_fit>>("pet_fit", sync, app, "width", "height")
//   command<unbuilt<double, double>>(...)  // typed keys, body not built yet
//   command("btw", async, none, "session") // keys read by the body, when built
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "error/try.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "ipc/state_store.hpp"
#include "json/record.hpp"

namespace trelvin::desktop {

enum class CommandKind : std::uint8_t { Sync, Async };

// What a command takes from the invocation besides keyed arguments.
using CommandMarks = std::uint8_t;
namespace marks {
inline constexpr CommandMarks none = 0;
inline constexpr CommandMarks app = 1;
inline constexpr CommandMarks window = 2;
inline constexpr CommandMarks raw = 4;
}  // namespace marks

inline constexpr std::size_t kMaxCommandKeys = 9;

struct CallingWindow {
    std::string label;
    // The command, as the row names it.
    std::string_view command{};
    // Set when the call is an agent's (see Invocation::agent).
    std::optional<calls::CallContext> agent{};
};

// Who a call is for, from any road: the person at this window when `agent`
// is none.
struct CallFor {
    std::string_view command{};
    std::optional<calls::CallContext> agent{};
    bool person() const { return !agent.has_value(); }
};

struct RawRequest {
    std::string body;
    Headers headers;
    IpcBody::Kind kind = IpcBody::Kind::Bytes;  // a JSON body too reaches a raw row
};

struct CommandRow;
using SyncEntry = void (*)(const CommandRow& row, Invocation& call, const AppHandle& app);
using AsyncEntry = boost::asio::awaitable<void> (*)(const CommandRow* row, Invocation call, AppHandle app);

struct CommandRow {
    std::string_view name{};
    CommandKind kind = CommandKind::Async;
    CommandMarks marks = marks::none;
    std::array<std::string_view, kMaxCommandKeys> key_names{};
    std::uint8_t key_count = 0;
    bool built = false;
    SyncEntry sync_entry = nullptr;    // synchronous rows
    AsyncEntry async_entry = nullptr;  // asynchronous rows

    constexpr std::span<const std::string_view> keys() const { return {key_names.data(), key_count}; }
};

// The body of a row.
template <auto Fn>
struct body {};
template <typename... Keys>
struct unbuilt {};

namespace detail {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T>
inline constexpr bool is_managed = false;
template <typename T>
inline constexpr bool is_managed<Managed<T>> = true;

template <typename T>
inline constexpr bool is_keyed =
    !std::is_same_v<T, AppHandle> && !std::is_same_v<T, CallingWindow> && !std::is_same_v<T, CallFor> &&
    !std::is_same_v<T, RawRequest> && !is_managed<T>;

// Reads the parameters of one call in order.
class ArgReader {
public:
    ArgReader(const CommandRow& row, Invocation& call, const AppHandle& app)
        : row_(row), call_(call), app_(app) {}

    template <typename T>
    std::expected<T, std::string> next() {
        if constexpr (std::is_same_v<T, AppHandle>) {
            return app_;
        } else if constexpr (std::is_same_v<T, CallingWindow>) {
            // A command that acts for its window has nothing to act on
            // without one.
            if (call_.window.empty() || call_.webview.empty())
                return std::unexpected(std::string(kNotAWindowsCall));
            return CallingWindow{call_.window, row_.name, call_.agent};
        } else if constexpr (std::is_same_v<T, CallFor>) {
            return CallFor{row_.name, call_.agent};
        } else if constexpr (std::is_same_v<T, RawRequest>) {
            return RawRequest{std::move(call_.body.bytes), call_.body.headers, call_.body.kind};
        } else if constexpr (is_managed<T>) {
            auto state = app_.state().template get<typename T::element_type>();
            if (!state) return std::unexpected(state_not_managed(row_.name));
            return T{std::move(state)};
        } else {
            return keyed<T>();
        }
    }

private:
    template <typename T>
    std::expected<T, std::string> keyed() {
        const std::string_view key = row_.key_names[next_key_++];
        auto found = member(key);
        if (!found) return std::unexpected(invalid_args(key, row_.name, found.error()));
        const json::ordered_json* value = *found;
        if constexpr (is_optional<T>) {
            if (value == nullptr || value->is_null()) return T{};
        } else {
            if (value == nullptr)
                return std::unexpected(invalid_args(key, row_.name, missing_required_key(row_.name, key)));
        }
        auto read = json::from_value<T>(*value);
        if (!read) return std::unexpected(invalid_args(key, row_.name, read.error().message()));
        return std::move(*read);
    }

    // The member named `key`, or null when there is none; fails with the
    // detail text when the call has no JSON arguments to look in.
    std::expected<const json::ordered_json*, std::string> member(std::string_view key);

    const CommandRow& row_;
    Invocation& call_;
    const AppHandle& app_;
    std::size_t next_key_ = 0;
    std::optional<json::ordered_json> arguments_;
};

// All parameters, or the failure of the first that could not be read.
template <typename... P>
std::expected<std::tuple<P...>, std::string> read_all(ArgReader& reader) {
    std::tuple<std::optional<P>...> slots;
    std::string failure;
    auto read_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        auto value = reader.template next<std::tuple_element_t<I, std::tuple<P...>>>();
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        std::get<I>(slots).emplace(std::move(*value));
        return true;
    };
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (read_one(std::integral_constant<std::size_t, I>{}) && ...);
    }
    (std::index_sequence_for<P...>{});
    if (!ok) return std::unexpected(std::move(failure));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::tuple<P...>(std::move(*std::get<I>(slots))...);
    }
    (std::index_sequence_for<P...>{});
}

std::string body_threw(std::string_view command, const std::exception& e);

template <typename F>
struct BodyTraits;
template <typename R, typename... A>
struct BodyTraits<R (*)(A...)> {
    using Result = R;
    using Params = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr std::size_t keyed = (std::size_t{0} + ... + (is_keyed<std::remove_cvref_t<A>> ? 1 : 0));
    template <typename T>
    static constexpr bool takes = (false || ... || std::is_same_v<std::remove_cvref_t<A>, T>);
};

template <typename B>
struct Binding;

template <auto Fn>
struct Binding<body<Fn>> {
    using Traits = BodyTraits<decltype(Fn)>;
    static constexpr bool built = true;
    static constexpr bool is_async =
        std::is_same_v<typename Traits::Result, boost::asio::awaitable<CommandResult>>;
    static_assert(is_async || std::is_same_v<typename Traits::Result, CommandResult>,
                  "a command body returns CommandResult or boost::asio::awaitable<CommandResult>");
    static constexpr std::size_t keyed = Traits::keyed;
    static constexpr bool takes_app = Traits::template takes<AppHandle>;
    static constexpr bool takes_window = Traits::template takes<CallingWindow>;
    static constexpr bool takes_raw = Traits::template takes<RawRequest>;

    template <typename Tuple>
    static auto read(ArgReader& reader) {
        return [&]<typename... P>(std::type_identity<std::tuple<P...>>) {
            return read_all<P...>(reader);
        }(std::type_identity<Tuple>{});
    }

    static void run_sync(const CommandRow& row, Invocation& call, const AppHandle& app) {
        call.responder.respond(answer(row, call, app));
    }

    static CommandResult answer(const CommandRow& row, Invocation& call, const AppHandle& app) {
        ArgReader reader(row, call, app);
        auto args = TRY(read<typename Traits::Params>(reader));
        try {
            return std::apply(Fn, std::move(args));
        } catch (const std::exception& e) {
            return std::unexpected(body_threw(row.name, e));
        }
    }

    static boost::asio::awaitable<void> run_async(const CommandRow* row, Invocation call, AppHandle app) {
        ArgReader reader(*row, call, app);
        auto args = read<typename Traits::Params>(reader);
        if (!args) {
            call.responder.respond(std::unexpected(std::move(args.error())));
            co_return;
        }
        CommandResult result;
        try {
            auto task = std::apply(Fn, std::move(*args));
            result = co_await std::move(task);
        } catch (const std::exception& e) {
            result = std::unexpected(body_threw(row->name, e));
        }
        call.responder.respond(std::move(result));
    }
};

template <typename... Keys>
struct Binding<unbuilt<Keys...>> {
    static_assert((is_keyed<Keys> && ...), "an unbuilt row lists the types of its keys only");
    static constexpr bool built = false;
    static constexpr std::size_t keyed = sizeof...(Keys);

    // The keys are read as the body will read them, so that callers meet
    // the same argument errors before and after it exists.
    static CommandResult answer(const CommandRow& row, Invocation& call, const AppHandle& app) {
        if constexpr (sizeof...(Keys) > 0) {
            ArgReader reader(row, call, app);
            TRY_VOID(read_all<Keys...>(reader));
        } else if (row.key_count > 0 && call.body.kind == IpcBody::Kind::Bytes) {
            const auto key = row.key_names[0];
            return std::unexpected(invalid_args(key, row.name, bytes_payload_for_key(row.name, key)));
        }
        return std::unexpected(std::string(kCommandNotBuilt));
    }

    static void run_sync(const CommandRow& row, Invocation& call, const AppHandle& app) {
        call.responder.respond(answer(row, call, app));
    }

    static boost::asio::awaitable<void> run_async(const CommandRow* row, Invocation call, AppHandle app) {
        call.responder.respond(answer(*row, call, app));
        co_return;
    }
};

// Not constexpr: reaching it while a row is made at compile time stops the
// build with this function in the message.
void command_row_is_inconsistent_with_its_body(const char* what);

}  // namespace detail

template <typename B = unbuilt<>, typename... Keys>
consteval CommandRow command(std::string_view name, CommandKind kind, CommandMarks row_marks, Keys... keys) {
    static_assert(sizeof...(Keys) <= kMaxCommandKeys, "too many keys for one command");
    using Bind = detail::Binding<B>;
    CommandRow row;
    row.name = name;
    row.kind = kind;
    row.marks = row_marks;
    row.key_names = {std::string_view(keys)...};
    row.key_count = static_cast<std::uint8_t>(sizeof...(Keys));
    row.built = Bind::built;
    if constexpr (Bind::built) {
        if (Bind::keyed != sizeof...(Keys))
            detail::command_row_is_inconsistent_with_its_body("number of keys");
        if (Bind::takes_app != ((row_marks & marks::app) != 0))
            detail::command_row_is_inconsistent_with_its_body("mark app");
        if (Bind::takes_window != ((row_marks & marks::window) != 0))
            detail::command_row_is_inconsistent_with_its_body("mark window");
        if (Bind::takes_raw != ((row_marks & marks::raw) != 0))
            detail::command_row_is_inconsistent_with_its_body("mark raw");
        if (Bind::is_async != (kind == CommandKind::Async))
            detail::command_row_is_inconsistent_with_its_body("kind");
        if constexpr (Bind::is_async)
            row.async_entry = &Bind::run_async;
        else
            row.sync_entry = &Bind::run_sync;
    } else {
        if (Bind::keyed != 0 && Bind::keyed != sizeof...(Keys))
            detail::command_row_is_inconsistent_with_its_body("number of typed keys");
        if (kind == CommandKind::Sync)
            row.sync_entry = &Bind::run_sync;
        else
            row.async_entry = &Bind::run_async;
    }
    return row;
}

}  // namespace trelvin::desktop
