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

pg_cluster_stop() {
  local dir=$1
  [ -f "$dir/data/PG_VERSION" ] || return 0
  as_server "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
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
