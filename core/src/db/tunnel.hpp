#pragma once
// Reaching a PostgreSQL or MySQL server behind an SSH hop: the system's ssh
// forwards a free port on 127.0.0.1 to the database as the SSH machine sees
// it. ssh runs with BatchMode, so it never asks for a password or a host
// key; the person's keys, agent, ~/.ssh/config and known_hosts decide.
//
// Every ssh child lives in one process-wide table until its tunnel is
// dropped or kill_tunnel_children runs at exit, so none outlives the app.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/connection.hpp"
#include "db/open_database.hpp"
#include "error/error.hpp"

namespace trelvin::db {

// Refuses an empty value, one starting with "-", and one holding white
// space or control characters: "SSH {label} {quoted value} is not valid".
Result<void> check_ssh_word(std::string_view label, std::string_view value);

// user@host, or host alone.
std::string ssh_destination(const config::SshConfig& ssh);

std::vector<std::string> ssh_tunnel_args(const config::SshConfig& ssh, std::uint16_t local_port,
                                         std::string_view db_host, std::uint16_t db_port);

// The message for an ssh that exited before the tunnel was ready.
std::string classify_ssh_failure(std::string_view stderr_text, std::string_view destination);

// The same database reached through the tunnel's local port; the TLS mode
// is fixed from the original host (verify lowered to verify-ca, since the
// certificate cannot name 127.0.0.1).
config::ConnectionConfig tunnelled_config(const config::ConnectionConfig& config, std::uint16_t local_port);

// A ready tunnel. Dropping it kills and reaps its ssh child.
class SshTunnel {
public:
    SshTunnel(std::uint32_t pid, std::uint16_t local_port) : pid_(pid), local_port_(local_port) {}
    SshTunnel(const SshTunnel&) = delete;
    SshTunnel& operator=(const SshTunnel&) = delete;
    ~SshTunnel();

    std::uint32_t pid() const { return pid_; }
    std::uint16_t local_port() const { return local_port_; }

private:
    std::uint32_t pid_;
    std::uint16_t local_port_;
};

struct TunnelTiming {
    std::chrono::milliseconds ready_within{8000};
    std::chrono::milliseconds poll{100};
};

// Starts ssh and waits until the forwarded port accepts a connection. The
// child's standard error is drained by a task on the caller's executor once
// the tunnel is ready.
boost::asio::awaitable<Result<std::shared_ptr<SshTunnel>>> start_ssh_tunnel(config::SshConfig ssh,
                                                                            std::string db_host,
                                                                            std::uint16_t db_port,
                                                                            TunnelTiming timing = {});

// The settings unchanged without an SSH hop; otherwise a tunnel to the
// database (localhost and the driver's default port when unset) and the
// settings that go through it. Fits OpenSettings::tunnel.
boost::asio::awaitable<Result<Route>> route_through_tunnel(config::ConnectionConfig config);

// Removes the child from the table, kills and reaps it; nothing when gone.
void release_tunnel(std::uint32_t pid);

// Empties the table and kills and reaps every child; a tunnel still
// starting then fails with "ssh tunnel was stopped".
void kill_tunnel_children();

// The process ids in the table, in order (for status and tests).
std::vector<std::uint32_t> tunnel_child_pids();

}  // namespace trelvin::db
