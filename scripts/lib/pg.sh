# Shared by scripts/testdb and scripts/localdb: a private PostgreSQL cluster on a Unix
# socket in a folder of our own (0700), peer authentication only. As root the server runs
# as the postgres user.
PGBIN=${PGBIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
ERP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The database scripts: db/ of this checkout, or an installed package's (ERP_DB_SOURCE, else
# found from this file's place in /usr/lib/producaoautomatizada/scripts/lib).
if [ -z "${ERP_DB_SOURCE:-}" ]; then
  ERP_DB_SOURCE=$ERP_ROOT/db
  [ -d "$ERP_DB_SOURCE" ] || ERP_DB_SOURCE=$ERP_ROOT/../../share/producaoautomatizada/db
fi

as_server() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# pg_cluster_auth DIR: who may connect. Only over the Unix socket, in a folder only the
# server's user can enter (0700; root passes anyway), and only by peer authentication: the
# operating system user who runs these scripts (and the server's user) may log in as the
# cluster's administrator and as the station's login, nobody else. Written at every start,
# so that a cluster made before (with --auth=trust) is closed too.
pg_cluster_auth() {
  local dir=$1 me app=${ERP_APP_USER:-estacao}
  me=$(id -un)
  local server=$me
  [ "$(id -u)" = 0 ] && server=postgres
  {
    echo "# Written by scripts/lib/pg.sh at every start."
    echo "local all all peer map=erp"
    # A standby of this cluster (pg_standby_start) streams over the same socket, as its
    # administrator.
    echo "local replication postgres peer map=erp"
  } >"$dir/data/pg_hba.conf"
  {
    echo "# Written by scripts/lib/pg.sh at every start: operating system user, database user."
    for os in $(printf '%s\n' "$me" "$server" | sort -u); do
      echo "erp $os postgres"
      echo "erp $os $app"
    done
  } >"$dir/data/pg_ident.conf"
  if [ "$(id -u)" = 0 ]; then chown postgres "$dir/data/pg_hba.conf" "$dir/data/pg_ident.conf"; fi
  chmod 600 "$dir/data/pg_hba.conf" "$dir/data/pg_ident.conf"
}

# pg_cluster_start DIR [durable]: initialises DIR/data when needed and starts the server
# with its socket in DIR. "durable" keeps fsync on (a station's own database); without it
# the server does not wait for the disk (throw-away clusters of the tests). Prints nothing
# on success.
pg_cluster_start() {
  local dir=$1 fsync=off
  [ "${2:-}" = durable ] && fsync=on
  # A cluster whose standby was promoted in its place is never started again: two servers
  # taking writes would each hand out the same box numbers.
  if [ -f "$dir/superseded" ]; then
    echo "the cluster in $dir was replaced by its promoted standby ($(cat "$dir/superseded")); not started" >&2
    return 1
  fi
  mkdir -p "$dir"
  chmod 700 "$dir"
  if [ "$(id -u)" = 0 ]; then chown postgres "$dir"; fi
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    as_server "$PGBIN/initdb" -D "$dir/data" -U postgres --auth-local=peer --auth-host=scram-sha-256 \
      -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; return 1; }
  fi
  pg_cluster_auth "$dir"
  if ! as_server "$PGBIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    as_server "$PGBIN/pg_ctl" -D "$dir/data" -w -t 60 -l "$dir/server.log" \
      -o "-k $dir -c unix_socket_permissions=0700 -p 5432 -c listen_addresses='' -c fsync=$fsync -c max_connections=200" \
      start >/dev/null \
      || { tail -n 30 "$dir/server.log" >&2; return 1; }
  else
    as_server "$PGBIN/pg_ctl" -D "$dir/data" reload >/dev/null
  fi
}

# pg_cluster_stop DIR [immediate]: stops the server (fast mode: sessions are ended, the
# server shuts down cleanly). "immediate" stops it at once without a shutdown checkpoint,
# as a crash or a power cut would (fault drills).
pg_cluster_stop() {
  local dir=$1 mode=fast
  [ "${2:-}" = immediate ] && mode=immediate
  [ -f "$dir/data/PG_VERSION" ] || return 0
  as_server "$PGBIN/pg_ctl" -D "$dir/data" -m "$mode" -w stop >/dev/null 2>&1 || true
}

# ---- A streaming standby of a cluster ------------------------------------------------------
# The standby lives in a folder of its own (its data, its socket, its log), streams from
# the primary over the primary's Unix socket through a physical replication slot (the
# primary keeps the WAL the standby has not received yet), and is synchronous: a commit on
# the primary returns once the standby has the commit on disk, so that a promoted standby
# holds every box the station was told was registered (and every sequence value handed
# out in a committed transaction). Both servers use port 5432, each in its own socket
# folder; the station lists both hosts (host=PRIMARY,STANDBY target_session_attrs=read-write).
PG_STANDBY_NAME=erp_standby
# The most WAL the primary keeps for a standby that stopped reading it (its computer gone,
# never "standby stop"): past it the slot is given up (the standby has to be made again)
# rather than the primary's disk filling up and the station stopping with it.
PG_STANDBY_WAL_KEEP=${ERP_PG_STANDBY_WAL_KEEP:-2GB}

# pg_standby_start DIR SDIR [durable]: makes (when SDIR has no data yet) and starts the
# standby of the running cluster in DIR. Prints nothing on success.
pg_standby_start() {
  local dir=$1 sdir=$2 durable=${3:-}
  as_server "$PGBIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 \
    || { echo "the cluster in $dir is not running" >&2; return 1; }
  if [ ! -f "$sdir/data/PG_VERSION" ]; then
    mkdir -p "$sdir"
    chmod 700 "$sdir"
    if [ "$(id -u)" = 0 ]; then chown postgres "$sdir"; fi
    # The replication line of pg_hba.conf is written at every start: a cluster started by
    # an older checkout gets it now.
    pg_cluster_auth "$dir"
    as_server "$PGBIN/pg_ctl" -D "$dir/data" reload >/dev/null
    pg_admin "$dir" -d postgres -c "ALTER SYSTEM SET max_slot_wal_keep_size = '$PG_STANDBY_WAL_KEEP'" >/dev/null
    pg_admin "$dir" -d postgres -c "SELECT pg_reload_conf()" >/dev/null
    pg_admin "$dir" -d postgres -c "SELECT pg_create_physical_replication_slot('$PG_STANDBY_NAME') WHERE NOT EXISTS (SELECT FROM pg_replication_slots WHERE slot_name = '$PG_STANDBY_NAME')" >/dev/null
    as_server "$PGBIN/pg_basebackup" -h "$dir" -p 5432 -U postgres -D "$sdir/data" -X stream -c fast \
      -S "$PG_STANDBY_NAME" >"$sdir/basebackup.log" 2>&1 \
      || { cat "$sdir/basebackup.log" >&2; return 1; }
    # The primary's own synchronous set-up is not the standby's: once promoted, it has no
    # standby of its own to wait for.
    {
      echo "primary_conninfo = 'host=$dir port=5432 user=postgres application_name=$PG_STANDBY_NAME'"
      echo "primary_slot_name = '$PG_STANDBY_NAME'"
      echo "synchronous_standby_names = ''"
    } | as_server tee -a "$sdir/data/postgresql.auto.conf" >/dev/null
    as_server touch "$sdir/data/standby.signal"
  fi
  pg_cluster_start "$sdir" $durable
  # Streaming before the primary waits for it.
  local i
  for i in $(seq 1 300); do
    [ "$(pg_admin "$dir" -d postgres -Atc "SELECT count(*) FROM pg_stat_replication WHERE application_name = '$PG_STANDBY_NAME' AND state = 'streaming'")" = 1 ] && break
    sleep 0.1
  done
  [ "$i" -lt 300 ] || { echo "the standby in $sdir does not stream" >&2; tail -n 20 "$sdir/server.log" >&2; return 1; }
  pg_admin "$dir" -d postgres -c "ALTER SYSTEM SET synchronous_standby_names = '$PG_STANDBY_NAME'" >/dev/null
  pg_admin "$dir" -d postgres -c "SELECT pg_reload_conf()" >/dev/null
}

# pg_standby_promote DIR SDIR: the standby takes writes from now on; the cluster in DIR
# is marked replaced and is never started again (its server is stopped when it still runs).
pg_standby_promote() {
  local dir=$1 sdir=$2
  [ -f "$sdir/data/standby.signal" ] || { echo "no standby in $sdir" >&2; return 1; }
  # The old primary (when it still runs) stops first, and is marked replaced before that:
  # never two servers taking writes at once. A promotion that fails then can be tried again.
  echo "$sdir" >"$dir/superseded"
  pg_cluster_stop "$dir"
  as_server "$PGBIN/pg_ctl" -D "$sdir/data" -w -t 60 promote >/dev/null \
    || { tail -n 20 "$sdir/server.log" >&2; return 1; }
}

# pg_standby_stop DIR SDIR: the primary stops waiting for the standby and drops its slot
# (when it runs), the standby's server stops and its folder goes. A promoted standby is
# the database now: it is left alone.
pg_standby_stop() {
  local dir=$1 sdir=$2
  if [ -f "$sdir/data/PG_VERSION" ] && [ ! -f "$sdir/data/standby.signal" ]; then
    echo "the standby in $sdir was promoted: it is the database now, not stopped" >&2
    return 1
  fi
  if as_server "$PGBIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    pg_admin "$dir" -d postgres -c "ALTER SYSTEM RESET synchronous_standby_names" >/dev/null
    pg_admin "$dir" -d postgres -c "SELECT pg_reload_conf()" >/dev/null
  fi
  pg_cluster_stop "$sdir"
  if as_server "$PGBIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    pg_admin "$dir" -d postgres -c "SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots WHERE slot_name = '$PG_STANDBY_NAME'" >/dev/null
  fi
  rm -rf "$sdir"
}

# pg_admin DIR [psql args...]: psql as the cluster's administrator.
pg_admin() {
  local dir=$1; shift
  psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p 5432 -U postgres "$@"
}

# pg_build_erp DIR DBNAME ROLE_PASSWORD: makes the station login and an ERP database
# from db/ (the database is dropped first if it exists). The role password reaches the
# loader in its environment (ERP_ROLE_PASSWORD), never on a command line.
pg_build_erp() {
  local dir=$1 db=$2 rolepw=$3 user=${ERP_APP_USER:-estacao}
  pg_admin "$dir" -d postgres -c "DO \$\$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '$user') THEN CREATE ROLE $user LOGIN; END IF; END\$\$;" >/dev/null
  pg_admin "$dir" -d postgres -c "DROP DATABASE IF EXISTS \"$db\" WITH (FORCE)" >/dev/null
  pg_admin "$dir" -d postgres -c "CREATE DATABASE \"$db\"" >/dev/null
  (cd "$ERP_DB_SOURCE" && ERP_ROLE_PASSWORD="$rolepw" pg_admin "$dir" -d "$db" -v app_user="$user" -f create.sql) >/dev/null
}

random_secret() {
  head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n'
}
