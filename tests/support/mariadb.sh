#!/usr/bin/env bash
# A throw-away MariaDB server for the knowledge-base tests.
#
#   mariadb.sh start [STATE_DIR]   create a data dir, start the server, create the `claude` account,
#                                  databases and `knowledge` table; a second start while one runs
#                                  only counts one more user
#   mariadb.sh stop  [STATE_DIR]   one user less; the last one shuts the server down and removes
#                                  STATE_DIR
#   mariadb.sh env   [STATE_DIR]   print `export CLAUDE_MYSQL_...` lines for a shell (eval them)
#
# STATE_DIR defaults to $TANDREL_TEST_MARIADB_DIR, else /tmp/tandrel-test-mariadb-<uid>.
# The server listens on port 3306 (the port the application always uses) of a loopback address
# of its own, 127.A.B.1 derived from STATE_DIR, so it never meets a MariaDB of the machine on
# 127.0.0.1 and two build dirs get two servers. The test programs read STATE_DIR/connection.env.
#
# Running a test program by hand:
#   tests/support/mariadb.sh start /tmp/kbtest
#   TANDREL_TEST_MARIADB_DIR=/tmp/kbtest build/tests/knowledge/test_knowledge
#   tests/support/mariadb.sh stop /tmp/kbtest
set -euo pipefail

cmd=${1:-}
state=${2:-${TANDREL_TEST_MARIADB_DIR:-/tmp/tandrel-test-mariadb-$(id -u)}}
mkdir -p "$(dirname "$state")"
state=$(cd "$(dirname "$state")" && pwd)/$(basename "$state")

# Reserved characters of a connection address on purpose: the client must take the password as is.
password='kb@pa/ss?w#1:x'

hash=$(printf '%s' "$state" | cksum | cut -d' ' -f1)
host="127.$(( hash % 250 + 1 )).$(( (hash / 250) % 250 + 1 )).1"

sock=$state/mysql.sock
pidfile=$state/mysqld.pid
users=$state/users

as_root=()
if [ "$(id -u)" = 0 ]; then as_root=(--user=root); fi

admin() { mariadb-admin --no-defaults --socket="$sock" -uroot "$@"; }
sql() { mariadb --no-defaults --socket="$sock" -uroot "$@"; }

running() {
  [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null && admin --silent ping >/dev/null 2>&1
}

shutdown_server() {
  local pid=""
  [ -f "$pidfile" ] && pid=$(cat "$pidfile")
  admin shutdown >/dev/null 2>&1 || true
  if [ -n "$pid" ]; then
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

knowledge_table='
CREATE TABLE knowledge (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  category VARCHAR(64) NOT NULL,
  title VARCHAR(255) NOT NULL,
  content MEDIUMTEXT NOT NULL,
  tags VARCHAR(1000) NULL,
  priority INT NOT NULL DEFAULT 2,
  status VARCHAR(32) NOT NULL DEFAULT '"'active'"',
  related_ids VARCHAR(255) NULL,
  source VARCHAR(255) NULL,
  created_at DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  updated_at DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6),
  FULLTEXT KEY ft_knowledge (title, content, tags)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;'

# The users file lists the process that asked for each start (the test runner, or the shell
# by hand), one per line. Entries of processes that are gone count no more, so a runner that was
# killed before its stop never keeps the server alive.
live_users() {
  [ -f "$users" ] || return 0
  local pid
  while read -r pid; do
    case "$pid" in '' | *[!0-9]*) continue ;; esac
    if [ "$pid" -gt 1 ] && kill -0 "$pid" 2>/dev/null; then echo "$pid"; fi
  done <"$users"
}

start() {
  if running; then
    { live_users; echo "$PPID"; } >"$users.new"
    mv "$users.new" "$users"
    return 0
  fi
  # Left over from a crashed run: start afresh.
  shutdown_server
  rm -rf "$state"
  mkdir -p "$state/data" "$state/tmp"

  # Its own temp dir: bootstraps running side by side in the shared /tmp take each other's
  # temporary tables.
  mariadb-install-db --no-defaults "${as_root[@]}" --datadir="$state/data" --tmpdir="$state/tmp" \
    --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
    >"$state/install.log" 2>&1 || { cat "$state/install.log" >&2; exit 1; }

  # Detached from the caller's session, output and lock, so neither a test runner nor the next
  # start or stop ever waits on it.
  setsid mariadbd --no-defaults "${as_root[@]}" --datadir="$state/data" --socket="$sock" \
    --pid-file="$pidfile" --port=3306 --bind-address="$host" --skip-name-resolve \
    --tmpdir="$state/tmp" --log-error="$state/server.log" --skip-log-bin \
    --innodb-buffer-pool-size=32M --innodb-log-file-size=16M \
    </dev/null >>"$state/server.log" 2>&1 9>&- &

  for _ in $(seq 1 600); do
    running && break
    sleep 0.1
  done
  if ! running; then
    echo "mariadb.sh: server did not come up, log follows" >&2
    cat "$state/server.log" >&2 || true
    exit 1
  fi

  sql <<EOF
DELETE FROM mysql.global_priv WHERE User = '';
FLUSH PRIVILEGES;
CREATE DATABASE claude CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE claude_alt CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE claude_bare CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'claude'@'%' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON claude.* TO 'claude'@'%';
GRANT ALL PRIVILEGES ON claude_alt.* TO 'claude'@'%';
GRANT ALL PRIVILEGES ON claude_bare.* TO 'claude'@'%';
USE claude;
$knowledge_table
INSERT INTO knowledge (category, title, content, tags, priority, source)
VALUES ('setup', 'Testserver bereit', 'Die Wissensbasis der Tests ist eingerichtet.', 'test,setup', 1, 'mariadb.sh');
USE claude_alt;
$knowledge_table
INSERT INTO knowledge (category, title, content, tags, priority, source)
VALUES ('alt', 'Zweite Datenbank', 'Nur in claude_alt vorhanden.', 'alt', 1, 'mariadb.sh');
EOF

  cat >"$state/connection.env" <<EOF
CLAUDE_MYSQL_HOST=$host
CLAUDE_MYSQL_USER=claude
CLAUDE_MYSQL_PASS=$password
CLAUDE_MYSQL_DB=claude
EOF
  echo "$PPID" >"$users"
}

stop() {
  [ -d "$state" ] || return 0
  if running; then
    # Take back this caller's start, or else (a stop from another shell) the oldest other one.
    local all rest
    all=$(live_users)
    rest=$(printf '%s\n' "$all" | awk -v me="$PPID" 'NF && !done && $1 == me { done = 1; next } NF { print }')
    if [ "$rest" = "$all" ]; then rest=$(printf '%s\n' "$all" | sed 1d); fi
    if [ -n "$rest" ]; then
      printf '%s\n' "$rest" >"$users"
      return 0
    fi
  fi
  shutdown_server
  rm -rf "$state"
}

print_env() {
  [ -f "$state/connection.env" ] || { echo "mariadb.sh: no server in $state" >&2; exit 1; }
  while IFS='=' read -r key value; do
    printf "export %s='%s'\n" "$key" "$value"
  done <"$state/connection.env"
}

case "$cmd" in
  start | stop)
    # One start or stop at a time per state dir; the lock file lives beside it.
    exec 9>"$state.flock"
    flock -w 300 9 || { echo "mariadb.sh: $state.flock stays locked" >&2; exit 1; }
    "$cmd"
    ;;
  env) print_env ;;
  *)
    echo "usage: $0 start|stop|env [STATE_DIR]" >&2
    exit 2
    ;;
esac
