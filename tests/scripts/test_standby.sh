#!/usr/bin/env bash
# The scripts' streaming standby (scripts/lib/pg.sh), on the station's database of
# scripts/localdb (in a folder of its own here) and on a throw-away cluster of
# scripts/testdb: the standby streams synchronously through its slot and refuses writes;
# stopped, it takes its slot and the primary's wait with it; the settings list both servers
# while it runs; stopped and started again with the primary, it streams again and its slot
# keeps a bounded amount of WAL. The primary crashes (immediate mode), the standby is promoted: the
# connection string that lists both servers reaches it and writes, sequences go on past
# every value handed out, a box committed before the crash is there, and the old cluster
# is never started again. Promoted while the primary runs, the primary stops first.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/pg.sh"
tmp=$(mktemp -d /tmp/erp-standby-test.XXXXXX)
chmod 711 "$tmp"  # the server (postgres, when run as root) reaches its folder below
export ERP_VAR_DIR=$tmp/var
testdir=""
cleanup() {
  "$root/scripts/localdb" stop || true
  [ -n "$testdir" ] && "$root/scripts/testdb" stop "$testdir" || true
  rm -rf "$tmp"
}
trap cleanup EXIT
falhas=0
confere() {  # confere WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected '$2', got '$3'"; falhas=$((falhas + 1)); fi
}
sql() {  # sql DIR SQL: one value, as the cluster's administrator
  pg_admin "$1" -d "${banco:-postgres}" -Atc "$2" 2>&1
}

# ---- The station's database ---------------------------------------------------------------
"$root/scripts/localdb" start >/dev/null
pri=$ERP_VAR_DIR/pg
sb=$ERP_VAR_DIR/pg-standby
senha=$(sed -n 's/^role_password=//p' "$ERP_VAR_DIR/settings.ini")
conn=$("$root/scripts/localdb" standby start)
confere "connection string of both servers" \
  "host=$pri,$sb port=5432 dbname=erp user=${ERP_APP_USER:-estacao} target_session_attrs=read-write" "$conn"
confere "settings list both servers" "host=\"$pri,$sb\"" "$(grep '^host=' "$ERP_VAR_DIR/settings.ini")"
confere "settings ask for the server that takes writes" "target_session_attrs=read-write" \
  "$(grep '^target_session_attrs=' "$ERP_VAR_DIR/settings.ini")"
confere "settings keep the role password" "$senha" "$(sed -n 's/^role_password=//p' "$ERP_VAR_DIR/settings.ini")"
confere "settings stay the owner's" 600 "$(stat -c %a "$ERP_VAR_DIR/settings.ini")"
confere "standby socket folder" 700 "$(stat -c %a "$sb")"
confere "the standby streams synchronously through its slot" "streaming|sync|true" \
  "$(sql "$pri" "select r.state || '|' || r.sync_state || '|' || s.active from pg_stat_replication r join pg_replication_slots s on s.active_pid = r.pid where s.slot_name = 'erp_standby'")"
confere "fsync of the station's standby" on "$(sql "$sb" "show fsync")"
confere "trust rules of the standby" 0 "$(sql "$sb" "select count(*) from pg_hba_file_rules where auth_method = 'trust'")"
banco=erp
sql "$pri" "create table public.caixas_teste (n bigserial primary key, t text)" >/dev/null
sql "$pri" "insert into public.caixas_teste (t) values ('antes')" >/dev/null
confere "a commit on the primary is on the standby when it returns" 1 \
  "$(sql "$sb" "select count(*) from public.caixas_teste")"
if sql "$sb" "insert into public.caixas_teste (t) values ('no standby')" >/dev/null 2>&1 &&
   [ "$(sql "$sb" "select count(*) from public.caixas_teste")" = 2 ]; then r=written; else r=refused; fi
confere "the standby refuses writes" refused "$r"
unset banco

# Stopped: the primary neither waits for it nor keeps WAL for its slot; made again, it streams.
"$root/scripts/localdb" standby stop
confere "standby folder removed" no "$([ -e "$sb" ] && echo yes || echo no)"
confere "the primary waits for no standby" "" "$(sql "$pri" "show synchronous_standby_names")"
confere "the slot is dropped" 0 "$(sql "$pri" "select count(*) from pg_replication_slots")"
confere "settings list the primary alone" "host=$pri" "$(grep '^host=' "$ERP_VAR_DIR/settings.ini")"
confere "settings without a target session" 0 "$(grep -c '^target_session_attrs=' "$ERP_VAR_DIR/settings.ini" || true)"
banco=erp
confere "the primary writes with its standby stopped" INSERT \
  "$(timeout 20 psql -X -h "$pri" -U postgres -d erp -c "insert into public.caixas_teste (t) values ('sem standby')" 2>&1 | cut -d' ' -f1)"
unset banco
"$root/scripts/localdb" standby start >/dev/null

# Stopped and started again (a reboot of the station's computer): the standby starts with
# the primary, which waits for it at every commit, and the settings go on listing both.
"$root/scripts/localdb" stop
"$root/scripts/localdb" start >/dev/null
confere "the primary writes after a stop and a start" INSERT \
  "$(timeout 20 psql -X -h "$pri" -U postgres -d erp -c "insert into public.caixas_teste (t) values ('reiniciado')" 2>&1 | cut -d' ' -f1)"
confere "the standby streams synchronously again after a start" "streaming|sync" \
  "$(sql "$pri" "select state || '|' || sync_state from pg_stat_replication where application_name = 'erp_standby'")"
confere "settings list both servers after a start" "host=\"$pri,$sb\"" "$(grep '^host=' "$ERP_VAR_DIR/settings.ini")"
# A standby lost without "standby stop" (its disk, its computer): its slot holds back a
# bounded amount of WAL, not the primary's whole disk.
confere "the slot's WAL is bounded" t \
  "$(sql "$pri" "select safe_wal_size is not null from pg_replication_slots where slot_name = 'erp_standby'")"

# Values handed out on the primary, the last one committed just before the crash.
banco=erp
ultimo=$(sql "$pri" "select max(n) from (select nextval('public.caixas_teste_n_seq') n from generate_series(1, 40)) v")
sql "$pri" "insert into public.caixas_teste (t) values ('ultima')" >/dev/null
unset banco
pg_cluster_stop "$pri" immediate
"$root/scripts/localdb" standby promote
banco=erp
confere "the box committed before the crash is on the promoted server" 1 \
  "$(sql "$sb" "select count(*) from public.caixas_teste where t = 'ultima'")"
unset banco
# The station's connection string (both servers) finds the promoted one, and so does the
# administrator's with both servers listed.
confere "the station's connection string reaches the promoted server" f \
  "$(psql -X -Atc "select pg_is_in_recovery()" "$conn" 2>&1 || true)"
novo=$(psql -X -Atc "insert into public.caixas_teste (t) values ('depois') returning n" \
  "host=$pri,$sb port=5432 dbname=erp user=postgres target_session_attrs=read-write" 2>&1 | head -n 1 || true)
confere "the promoted server writes, its sequence past every value handed out" yes \
  "$([ "$novo" -gt "$ultimo" ] 2>/dev/null && echo yes || echo "no ($novo <= $ultimo)")"
confere "start reuses the promoted server" "host=$sb port=5432 dbname=erp user=${ERP_APP_USER:-estacao}" \
  "$("$root/scripts/localdb" start)"
if pg_cluster_start "$pri" durable 2>/dev/null; then r=started; else r=refused; fi
confere "the replaced cluster is not started again" refused "$r"
if "$root/scripts/localdb" standby stop 2>/dev/null; then r=stopped; else r=refused; fi
confere "a promoted standby is not stopped as a standby" refused "$r"
"$root/scripts/localdb" stop
confere "stop stops the promoted server" no \
  "$(as_server "$PGBIN/pg_ctl" -D "$sb/data" status >/dev/null 2>&1 && echo yes || echo no)"

# ---- The tests' throw-away cluster --------------------------------------------------------
saida=$("$root/scripts/testdb" start)
testdir=$(sed -n "s/^export ERP_PG_DIR='\(.*\)'$/\1/p" <<<"$saida")
eval "$("$root/scripts/testdb" standby start "$testdir")"
confere "standby of the test cluster" "$testdir/standby" "$ERP_PG_STANDBY_DIR"
confere "test standby streams synchronously" sync \
  "$(sql "$testdir" "select sync_state from pg_stat_replication where application_name = 'erp_standby'")"
confere "the test standby is read-only" t "$(sql "$ERP_PG_STANDBY_DIR" "select pg_is_in_recovery()")"
"$root/scripts/testdb" crash "$testdir"
if psql -X -Atc "select 1" "$ERP_PG_CONNINFO_FAILOVER" >/dev/null 2>&1; then r=connected; else r=refused; fi
confere "no server takes writes between the crash and the promotion" refused "$r"
"$root/scripts/testdb" standby promote "$testdir"
confere "the failover string reaches the promoted test standby" "$ERP_PG_STANDBY_DIR/data|false" \
  "$(psql -X -Atc "select current_setting('data_directory') || '|' || pg_is_in_recovery()" "$ERP_PG_CONNINFO_FAILOVER" 2>&1)"
if "$root/scripts/testdb" resume "$testdir" 2>/dev/null; then r=started; else r=refused; fi
confere "the crashed test cluster is not resumed after the promotion" refused "$r"
"$root/scripts/testdb" stop "$testdir"
confere "testdb stop removes both" no "$([ -e "$testdir" ] && echo yes || echo no)"
testdir=""

# Promoted while the primary still runs (a planned switch-over): the primary has stopped
# before the standby takes its first write, never two servers taking writes at once.
saida=$("$root/scripts/testdb" start)
testdir=$(sed -n "s/^export ERP_PG_DIR='\(.*\)'$/\1/p" <<<"$saida")
eval "$("$root/scripts/testdb" standby start "$testdir")"
"$root/scripts/testdb" standby promote "$testdir"
parou=$(sed -n 's/^\([0-9-]* [0-9:.]*\) .*database system is shut down.*/\1/p' "$testdir/server.log" | tail -n 1)
promovido=$(sed -n 's/^\([0-9-]* [0-9:.]*\) .*received promote request.*/\1/p' "$ERP_PG_STANDBY_DIR/server.log" | tail -n 1)
confere "the running primary stops before the standby is promoted" yes \
  "$([ -n "$parou" ] && [ -n "$promovido" ] && [[ "$parou" < "$promovido" ]] && echo yes || echo "no (stopped '$parou', promoted '$promovido')")"
"$root/scripts/testdb" stop "$testdir"
testdir=""
[ "$falhas" = 0 ]
