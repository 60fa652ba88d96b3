#!/usr/bin/env bash
# The local clusters let in only their own user: the station's database (scripts/localdb,
# in a folder of its own here) and the running test cluster (ERP_PG_DIR). Checks the socket
# folder (0700), peer authentication only (no trust rule), a login nobody mapped refused,
# fsync on for the station's database, and the settings file made 0600 whenever the role
# password is written, even over a file that was there before or a link in its place.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/pg.sh"
tmp=$(mktemp -d /tmp/erp-cluster-test.XXXXXX)
chmod 711 "$tmp"  # the server (postgres, when run as root) reaches its folder below
export ERP_VAR_DIR=$tmp/var
cleanup() { "$root/scripts/localdb" stop || true; rm -rf "$tmp"; }
trap cleanup EXIT
falhas=0
confere() {  # confere WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected '$2', got '$3'"; falhas=$((falhas + 1)); fi
}
modo() { stat -c %a "$1"; }

mkdir -p "$ERP_VAR_DIR"
printf '[database]\nrole_password=antiga\n' >"$ERP_VAR_DIR/settings.ini"
chmod 644 "$ERP_VAR_DIR/settings.ini"
conn=$("$root/scripts/localdb" start)
dir=$ERP_VAR_DIR/pg
confere "settings written over an open file is 0600" 600 "$(modo "$ERP_VAR_DIR/settings.ini")"
confere "socket folder of the station's database" 700 "$(modo "$dir")"
confere "fsync of the station's database" on "$(psql -X -Atc "show fsync" "$conn")"
confere "trust rules of the station's database" 0 \
  "$(pg_admin "$dir" -d postgres -Atc "select count(*) from pg_hba_file_rules where auth_method = 'trust'")"
pg_admin "$dir" -d postgres -c "create role intruso login" >/dev/null
if psql -X -h "$dir" -p 5432 -U intruso -d erp -Atc "select 1" >/dev/null 2>&1; then r=entered; else r=refused; fi
confere "a login the cluster's owner did not map" refused "$r"

# Written again over an open file and over a planted link: a new 0600 file each time.
chmod 644 "$ERP_VAR_DIR/settings.ini"
echo alheio >"$tmp/alvo"
"$root/scripts/localdb" reset >/dev/null
confere "settings rewritten by reset is 0600" 600 "$(modo "$ERP_VAR_DIR/settings.ini")"
ln -sf "$tmp/alvo" "$ERP_VAR_DIR/settings.ini"
"$root/scripts/localdb" reset >/dev/null
confere "a link at the settings' name is replaced, not followed" alheio "$(cat "$tmp/alvo")"
confere "the settings are a file of their own" 600 "$(modo "$ERP_VAR_DIR/settings.ini")"
[ -L "$ERP_VAR_DIR/settings.ini" ] && confere "settings not a link" file link

# The test cluster the suites run on.
if [ -n "${ERP_PG_DIR:-}" ]; then
  confere "socket folder of the test cluster" 700 "$(modo "$ERP_PG_DIR")"
  confere "trust rules of the test cluster" 0 \
    "$(pg_admin "$ERP_PG_DIR" -d postgres -Atc "select count(*) from pg_hba_file_rules where auth_method = 'trust'")"
fi
[ "$falhas" = 0 ]
