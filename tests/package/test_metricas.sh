#!/usr/bin/env bash
# The metrics endpoint, scraped for real: Debian's Prometheus server scrapes the living demo's
# station (a Torfresma line fed by its controller simulator) every second, and its HTTP API
# must give the boxes the database registered, the labels printed, the cycle time, the
# database and the reading thread up, and the station's version.
#   test_metricas.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d /tmp/erp-metricas.XXXXXX)
chmod 755 "$work"  # the demo's database server runs as the postgres user when we are root
export ERP_VAR_DIR=$work/var
pids=()
falha() { echo "FAIL: $*" >&2; exit 1; }
parar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$src/scripts/localdb" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap parar EXIT
porta_livre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
pm=$(porta_livre)
pp=$(porta_livre)

# The living demo listens on the demo plant's fixed ports: another demo running here
# would take its labels and its controller.
for porta in 9100 9101; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$porta") 2>/dev/null; then falha "port $porta is taken (another living demo?)"; fi
done
"$src/scripts/localdb" start >/dev/null
printf '\n[monitoramento]\nendereco=127.0.0.1:%s\n' "$pm" >>"$ERP_VAR_DIR/settings.ini"
. "$src/scripts/lib/pg.sh"
contagem() {
  pg_admin "$ERP_VAR_DIR/pg" -d erp -At -c \
    "select count(*) from varda_pcp.producao_automatica where mensagem_erro = 'Gerado Lote Entrada'"
}
antes=$(contagem)

cat >"$work/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  scrape_timeout: 900ms
scrape_configs:
  - job_name: estacao
    static_configs:
      - targets: ['127.0.0.1:$pm']
YML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$pp" >"$work/prometheus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$pp/-/ready" >/dev/null && break; sleep 0.2; done
curl -sf "http://127.0.0.1:$pp/-/ready" >/dev/null || { cat "$work/prometheus.log" >&2; falha "prometheus did not start"; }

ERP_BUILD_DIR=$build xvfb-run -a "$src/scripts/run" --fechar-apos 25000 >"$work/demo.log" 2>&1 \
  || { cat "$work/demo.log" >&2; falha "the demo failed"; }
depois=$(contagem)
registradas=$((depois - antes))
[ "$registradas" -gt 0 ] || { cat "$work/demo.log" >&2; falha "the demo registered no box"; }

# consulta QUERY: the highest value of an instant query over the last minutes, 0 when none.
consulta() {
  curl -sf -G "http://127.0.0.1:$pp/api/v1/query" --data-urlencode "query=$1" |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(max([float(x["value"][1]) for x in r] or [0]))'
}
caixas=$(consulta 'max_over_time(producaoautomatizada_boxes_total{outcome="registered",line="1"}[5m])')
echo "boxes registered: database $registradas, prometheus $caixas"
# The last box may come after the last scrape before the window closed.
python3 -c "import sys; c=float('$caixas'); r=$registradas; sys.exit(0 if r-1 <= c <= r else 1)" \
  || { curl -s "http://127.0.0.1:$pp/api/v1/targets" >&2; falha "prometheus counted $caixas boxes, the database $registradas"; }
[ "$(consulta 'max_over_time(producaoautomatizada_labels_total{result="printed"}[5m])')" != 0 ] || falha "no label counted"
[ "$(consulta 'max_over_time(producaoautomatizada_cycle_seconds_count[5m])')" != 0 ] || falha "no cycle time"
[ "$(consulta 'max_over_time(producaoautomatizada_database_up[5m])')" = 1.0 ] || falha "database not up"
[ "$(consulta 'max_over_time(producaoautomatizada_reading_thread_running{line="1"}[5m])')" = 1.0 ] || falha "thread not seen running"
versao=$(sed -n 's/^project(ProducaoAutomatizada VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[ "$(consulta "max_over_time(producaoautomatizada_station_info{version=\"$versao\"}[5m])")" = 1.0 ] \
  || falha "no station_info with version $versao"
echo "prometheus scraped the station: $caixas boxes"
