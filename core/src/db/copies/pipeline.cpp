/*
 * Runs a dump program with its output piped into a client program, and builds what the two need to
 * sign in. pgpass_line or mysql_option_file turns a password into file text, and
 * PasswordFolder::write stores it; pg_client_args and mysql_client_args take the path of such a
 * file, not the password. The PasswordFolder has to outlive the programs that read it, since its
 * destructor deletes the file. run_dump_pipeline returns nothing on success, else an error text.
 */
#include "db/copies/pipeline.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "db/copies/server.hpp"
#include "db/tool_lookup.hpp"
#include "process/child.hpp"
#include "util/text.hpp"

namespace trelvin::db {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

PasswordFolder::PasswordFolder(PasswordFolder&& o) noexcept
    : dir_(std::move(o.dir_)), file_(std::move(o.file_)) {
    // A moved-from path has no promised value; cleared, it keeps the old object's destructor from
    // deleting the folder that now belongs to this one.
    o.dir_.clear();
}
PasswordFolder& PasswordFolder::operator=(PasswordFolder&& o) noexcept {
    std::swap(dir_, o.dir_);
    std::swap(file_, o.file_);
    return *this;
}
PasswordFolder::~PasswordFolder() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::expected<PasswordFolder, std::string> PasswordFolder::write(const std::string& text) {
    std::string tmpl = (fs::temp_directory_path() / "trelvin-pw-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::unexpected(os_error_text(errno));
    PasswordFolder f;
    // Set before the file is opened, so that each failing return below removes the folder through
    // f's destructor.
    f.dir_ = tmpl;
    f.file_ = f.dir_ / "pw";
    int fd = ::open(f.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Kept aside because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (!ok) return std::unexpected(os_error_text(err));
    return f;
}

namespace {

// A line feed ends the value and starts a line of the reader's own (a
// client option that loads a library); no control character is written.
std::optional<std::string> control_character_refusal(const std::string& password) {
    // Without the cast, UTF-8 bytes of 0x80 and up would be negative where char is signed, and
    // would be refused as below 0x20.
    for (char c : password)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::string(kControlCharacterInPassword);
    return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> pgpass_line(const std::string& password) {
    if (auto refused = control_character_refusal(password)) return std::unexpected(std::move(*refused));
    std::string escaped;
    for (char c : password) {
        // Fields are split at ':', so a:b is written as a\:b; the four stars match any host, port,
        // database and user.
        if (c == ':' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "*:*:*:*:" + escaped + "\n";
}

std::expected<std::string, std::string> mysql_option_file(const std::string& password) {
    if (auto refused = control_character_refusal(password)) return std::unexpected(std::move(*refused));
    std::string escaped;
    for (char c : password) {
        // The quotes keep '#' and spaces in the value. A backslash left single would start an
        // escape, so that \t in a password became a tab.
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "[client]\npassword=\"" + escaped + "\"\n";
}

namespace {

std::string conninfo_value(std::string_view v) {
    // Quoted so that a space or '=' in the value cannot begin another setting: it's becomes
    // 'it\'s'.
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

struct Ran {
    std::optional<std::string> wait_error;
    bool success = false;
    std::string err;
};

asio::awaitable<Ran> collect(process::Child& child) {
    Ran ran;
    auto ex = co_await asio::this_coro::executor;
    if (auto pipe = child.stderr_stream(ex)) {
        char buf[8192];
        // Read to the end even past the cap: a child blocked on a full stderr pipe would not exit,
        // and the wait below would not return.
        for (;;) {
            auto [ec, n] =
                co_await pipe->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
            if (ec || n == 0) break;
            // Only the first line is kept in the end; cap what is held.
            if (ran.err.size() < 64 * 1024) ran.err.append(buf, n);
        }
    }
    auto st = co_await child.async_wait();
    if (!st)
        ran.wait_error = error_text(st.error());
    else
        ran.success = st->success();
    co_return ran;
}

std::string failure(const Ran& r) { return first_line(util::trim(util::from_utf8_lossy(r.err))); }

}  // namespace

std::optional<std::string> find_mysql_tool_pair(std::string* mysql) {
    auto dump = find_db_tool("mysqldump");
    auto client = find_db_tool("mysql");
    if (!dump || !client) return std::nullopt;
    if (mysql) *mysql = *client;
    return dump;
}

void pg_client_args(process::Command& cmd, const config::ConnectionConfig& c,
                    const std::optional<fs::path>& passfile, const std::string& database) {
    auto& a = cmd.args;
    a.insert(a.end(), {"-h", c.host.value_or("localhost")});
    if (c.port) a.insert(a.end(), {"-p", std::to_string(*c.port)});
    if (c.user) a.insert(a.end(), {"-U", *c.user});
    // As a quoted conninfo value, a database name that looks like a connection string is still
    // only a name.
    std::string conninfo = "dbname=" + conninfo_value(database);
    if (passfile) conninfo += " passfile=" + conninfo_value(passfile->string());
    a.insert(a.end(), {"-d", conninfo, "--no-owner", "--no-acl"});
}

void mysql_client_args(process::Command& cmd, const config::ConnectionConfig& c,
                       const std::optional<fs::path>& defaults) {
    auto& a = cmd.args;
    // MySQL programs accept this option only ahead of the others, so no other option may be in
    // cmd.args before it.
    if (defaults) a.push_back("--defaults-extra-file=" + defaults->string());
    a.insert(a.end(), {"-h", c.host.value_or("localhost")});
    if (c.port) a.insert(a.end(), {"-P", std::to_string(*c.port)});
    if (c.user) a.insert(a.end(), {"-u", *c.user});
}

asio::awaitable<std::optional<std::string>> run_dump_pipeline(process::Command producer,
                                                              process::Command consumer) {
    producer.stdout_io = process::Stdio::pipe();
    producer.stderr_io = process::Stdio::pipe();
    producer.stdin_io = process::Stdio::null();
    auto prod = process::Child::spawn(producer);
    if (!prod) co_return error_text(prod.error());
    auto out = prod->take_stdout();
    if (!out) co_return std::string("no pipe");
    // O_NONBLOCK belongs to the open pipe end, which the consumer shares; a program that expects a
    // blocking stdin would take EAGAIN for a read error.
    int flags = ::fcntl(out.get(), F_GETFL);
    if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) co_return os_error_text(errno);
    consumer.stdin_io = process::Stdio::fd(out.get());
    consumer.stdout_io = process::Stdio::null();
    consumer.stderr_io = process::Stdio::pipe();
    auto cons = process::Child::spawn(consumer);
    out.reset();  // the consumer holds its own copy; ours must not keep the pipe open
    if (!cons) co_return error_text(cons.error());  // the producer dies with its handle
    // Both at once: if one were collected first, the other could block on its full stderr and
    // stall the pipe between them.
    auto [p, c] = co_await (collect(*prod) && collect(*cons));
    if (p.wait_error) co_return p.wait_error;
    if (c.wait_error) co_return c.wait_error;
    // If both failed, the producer's message is the one returned.
    if (!p.success) co_return failure(p);
    if (!c.success) co_return failure(c);
    co_return std::nullopt;
}

}  // namespace trelvin::db
