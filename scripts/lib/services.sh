# Real servers for the tests, each in a folder under $svc_root, listening on
# 127.0.0.1 only, stopped by stop_services. Sourced by scripts/test.

svc_root=""
svc_pids=()

# Below the kernel's range for outgoing connections: a port in it can be
# taken by any client's connection between the check and the server's bind.
free_port() {
  local p low=32768
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 12000 ] || low=32768
  while :; do
    p=$(( 10000 + RANDOM % (low - 10000) ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
}

wait_for() {  # wait_for SECONDS CMD...
  local n=$(( $1 * 10 )); shift
  while (( n-- > 0 )); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

start_postgres() {
  local bin dir port pw
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
  [ -x "$bin/initdb" ] || { echo "warning: PostgreSQL not installed; its tests will skip" >&2; return; }
  dir="$svc_root/pg"; port=$(free_port); pw="pg-$RANDOM$RANDOM"
  # The benchmarks read the server's own time per statement from it.
  local preload=""
  [ -f "$($bin/pg_config --pkglibdir 2>/dev/null || echo "$bin/../lib")/pg_stat_statements.so" ] \
    && preload="-c shared_preload_libraries=pg_stat_statements"
  mkdir -p "$dir/sock"; printf '%s\n' "$pw" > "$dir/pw"
  chown -R postgres:postgres "$dir"; chmod 700 "$dir"
  runuser -u postgres -- "$bin/initdb" -D "$dir/data" -U postgres --pwfile="$dir/pw" \
    --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; return 1; }
  # Another program can still take the port first: a few tries, each on a new one.
  local try
  for try in 1 2 3 4; do
    runuser -u postgres -- "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
      -o "-p $port -k $dir/sock -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300 $preload" start >/dev/null \
      && break
    [ "$try" = 4 ] && { cat "$dir/server.log" >&2; return 1; }
    port=$(free_port)
  done
  export TRELVIN_TEST_PG_HOST=127.0.0.1 TRELVIN_TEST_PG_PORT=$port \
         TRELVIN_TEST_PG_USER=postgres TRELVIN_TEST_PG_PASSWORD=$pw TRELVIN_TEST_PG_BIN=$bin
  stop_cmds+=("runuser -u postgres -- $bin/pg_ctl -D $dir/data -m immediate stop")
}

start_mariadb() {
  command -v mariadbd >/dev/null || { echo "warning: MariaDB not installed; its tests will skip" >&2; return; }
  local dir port pw
  dir="$svc_root/mysql"; port=$(free_port); pw="my-$RANDOM$RANDOM"
  mkdir -p "$dir"
  mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; return 1; }
  local try pid up
  for try in 1 2 3 4; do
    mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/sock" --port="$port" \
      --bind-address=127.0.0.1 --user=root --pid-file="$dir/pid" --log-error="$dir/err.log" \
      --innodb-flush-log-at-trx-commit=0 --max-connections=300 &
    pid=$!
    # Up, or gone (its port taken): whichever comes first.
    up=0
    for _ in $(seq 300); do
      mariadb-admin --no-defaults --socket="$dir/sock" -uroot ping >/dev/null 2>&1 && { up=1; break; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ "$up" = 1 ]; then svc_pids+=("$pid"); break; fi
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    [ "$try" = 4 ] && { cat "$dir/err.log" >&2; return 1; }
    port=$(free_port)
  done
  mariadb --no-defaults --socket="$dir/sock" -uroot -e \
    "CREATE USER 'trelvin'@'127.0.0.1' IDENTIFIED BY '$pw'; GRANT ALL ON *.* TO 'trelvin'@'127.0.0.1' WITH GRANT OPTION;"
  export TRELVIN_TEST_MYSQL_HOST=127.0.0.1 TRELVIN_TEST_MYSQL_PORT=$port \
         TRELVIN_TEST_MYSQL_USER=trelvin TRELVIN_TEST_MYSQL_PASSWORD=$pw
}

start_sshd() {
  [ -x /usr/sbin/sshd ] || { echo "warning: sshd not installed; its tests will skip" >&2; return; }
  local dir port pw_user=trelvin-sshpw pw=""
  dir="$svc_root/ssh"; port=$(free_port)
  mkdir -p "$dir" /run/sshd; chmod 700 "$dir"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key"
  cp "$dir/client_key.pub" "$dir/authorized_keys"
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" > "$dir/known_hosts"
  # A throw-away account for password login, with a fresh random password
  # each run; password login is open to it alone. Runs at the same time each
  # take an account of their own (held by a lock for the run), or one would
  # change the password another's tests log in with.
  if [ "$(id -u)" = 0 ]; then
    local slot lock_fd
    for slot in "" 1 2 3 4 5 6 7; do
      pw_user=trelvin-sshpw$slot
      exec {lock_fd}>"${TMPDIR:-/tmp}/$pw_user.lock"
      flock -n "$lock_fd" && break
      exec {lock_fd}>&-
      pw_user=""
    done
  fi
  if [ -n "$pw_user" ] && [ "$(id -u)" = 0 ] && { id -u "$pw_user" >/dev/null 2>&1 || useradd -m -s /bin/sh "$pw_user"; }; then
    pw="pw-$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')"
    echo "$pw_user:$pw" | chpasswd || pw=""
  fi
  [ -n "$pw" ] || echo "warning: no password account for sshd; password login tests will skip" >&2
  cat > "$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
AllowTcpForwarding yes
MaxStartups 100
CONF
  [ -n "$pw" ] && printf 'Match User %s\n  PasswordAuthentication yes\n' "$pw_user" >> "$dir/sshd_config"
  /usr/sbin/sshd -f "$dir/sshd_config" -D -e 2>"$dir/sshd.log" &
  svc_pids+=($!)
  wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || { cat "$dir/sshd.log" >&2; return 1; }
  export TRELVIN_TEST_SSH_HOST=127.0.0.1 TRELVIN_TEST_SSH_PORT=$port TRELVIN_TEST_SSH_USER=$(id -un) \
         TRELVIN_TEST_SSH_KEY=$dir/client_key TRELVIN_TEST_SSH_KNOWN_HOSTS=$dir/known_hosts
  # The password goes in a private file: in the environment every test's ssh
  # would carry it, where the test that looks for it in ssh's environment
  # would find it.
  if [ -n "$pw" ]; then
    (umask 077; printf '%s' "$pw" > "$dir/pw_password")
    export TRELVIN_TEST_SSH_PW_USER=$pw_user TRELVIN_TEST_SSH_PASSWORD_FILE=$dir/pw_password
  fi
  return 0
}

# Needs a session bus (scripts/test runs inside dbus-run-session).
start_keyring() {
  command -v gnome-keyring-daemon >/dev/null || { echo "warning: gnome-keyring not installed; its tests will skip" >&2; return; }
  local dir="$svc_root/keyring"
  mkdir -p "$dir/data" "$dir/run"; chmod 700 "$dir/run"
  export XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run"
  local out
  out=$(printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>"$dir/log") \
    || { cat "$dir/log" >&2; return 1; }
  local line
  while IFS= read -r line; do [ -n "$line" ] && export "${line?}"; done <<<"$out"
  # The daemon forks before it owns its bus name; tests must not race it.
  wait_for 30 bash -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' \
    || { echo "warning: the keyring never appeared on the session bus" >&2; cat "$dir/log" >&2; return 1; }
  export TRELVIN_TEST_KEYRING=1
}

stop_cmds=()
stop_services() {
  local c p
  for c in "${stop_cmds[@]}"; do $c >/dev/null 2>&1 || true; done
  for p in "${svc_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${svc_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pkill -f "gnome-keyring-daemon.*$svc_root" 2>/dev/null || true
  [ -n "$svc_root" ] && rm -rf "$svc_root"
}
