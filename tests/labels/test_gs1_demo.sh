#!/usr/bin/env bash
# The living demo's box labels scan to their boxes: the demo (a Torfresma line fed by its
# controller simulator) registers boxes and prints their labels on the virtual printer,
# which draws each one; zbarimg reads the GS1-128 symbols of every box label, and each
# application identifier must be the box row's own: (01) the product's GTIN, (3102) the net
# weight, (11) the production date, (17) the expiry date, (10) the lot, (21) the box number.
#   test_gs1_demo.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d /tmp/erp-gs1.XXXXXX)
chmod 755 "$work"  # the demo's database server runs as the postgres user when we are root
export ERP_VAR_DIR=$work/var
falha() { echo "FAIL: $*" >&2; exit 1; }
parar() {
  "$src/scripts/localdb" stop >/dev/null 2>&1 || true
  [ -n "${ERP_KEEP:-}" ] || rm -rf "$work"
}
trap parar EXIT
command -v zbarimg >/dev/null || falha "zbarimg missing (zbar-tools, scripts/deps)"

# The living demo listens on the demo plant's fixed ports: another demo running here
# would take its labels and its controller.
for porta in 9100 9101; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$porta") 2>/dev/null; then falha "port $porta is taken (another living demo?)"; fi
done
"$src/scripts/localdb" start >/dev/null
. "$src/scripts/lib/pg.sh"
sql() { pg_admin "$ERP_VAR_DIR/pg" -d erp -At -F '|' -c "$1"; }
# The box rows already there (the demo plant's seeded boxes) are not this run's.
sql "select id_lote_entrada from varda_pcp.lote_entrada" | paste -sd, >"$work/antes.txt"
antes=$(cat "$work/antes.txt")

# The window on the offscreen platform: no X server, and none of the X libraries, which
# under the sanitizer build report their own faults (libxkbcommon-x11 reads past an atom
# name with strndup).
QT_QPA_PLATFORM=offscreen ERP_BUILD_DIR=$build "$src/scripts/run" --fechar-apos 25000 >"$work/demo.log" 2>&1 \
  || { cat "$work/demo.log" >&2; falha "the demo failed"; }

# The boxes of this run printed with the GS1 box label (layout 1 of their order item).
sql "select le.numero_caixa, to_char(le.peso, 'FM999990.000'), to_char(le.data_producao, 'YYMMDD'),
            coalesce(to_char(le.data_validade, 'YYMMDD'), ''), coalesce(pl.numero_lote, ''), pr.codigo_barra
       from varda_pcp.lote_entrada le
       join varda_ven.produto pr on pr.sequencial_produto = le.sequencial_produto
       join varda_pcp.item_tabela_pcp it on it.id_item_tabela_pcp = le.id_item_tabela_pcp
       left join varda_pcp.parametro_lote pl on pl.id_parametro_lote = le.id_parametro_lote
      where le.id_lote_entrada not in (${antes:-0}) and it.id_layout_exp = 1
      order by le.id_lote_entrada" >"$work/caixas.txt"
[ -s "$work/caixas.txt" ] || { cat "$work/demo.log" >&2; falha "the demo registered no box with the GS1 label"; }

# Every label's picture (the virtual printer's), read by zbarimg.
: >"$work/leituras.xml"
n=0
for png in "$ERP_VAR_DIR/etiquetas"/*.png; do
  [ -e "$png" ] || falha "no label picture in $ERP_VAR_DIR/etiquetas"
  zbarimg --xml -q "$png" >>"$work/leituras.xml" 2>/dev/null || true
  n=$((n + 1))
done
echo "$n label pictures read"

python3 - "$work/caixas.txt" "$work/leituras.xml" <<'PY'
import base64, re, sys
from decimal import Decimal, ROUND_DOWN

def falha(m):
    print("FAIL: " + m, file=sys.stderr)
    sys.exit(1)

def digito(d):
    s = sum(int(c) * (3 if i % 2 == 0 else 1) for i, c in enumerate(reversed(d)))
    return str((10 - s % 10) % 10)

# GS1 element strings of the symbols zbar read as GS1-128 (its "GS1" modifier: FNC1 first),
# with a GS where an FNC1 separates a variable-length AI.
FIXOS = {"01": 14, "3102": 6, "11": 6, "17": 6}
VARIAVEIS = ("10", "21")
def ais(s):
    r, i = {}, 0
    while i < len(s):
        ai = next((a for a in list(FIXOS) + list(VARIAVEIS) if s.startswith(a, i)), None)
        if ai is None: falha("unknown AI at %r" % s[i:])
        i += len(ai)
        if ai in FIXOS:
            v = s[i:i + FIXOS[ai]]
            if len(v) != FIXOS[ai] or not v.isdigit(): falha("AI (%s) %r is not %d digits" % (ai, v, FIXOS[ai]))
            i += FIXOS[ai]
        else:
            fim = s.find("\x1d", i)
            fim = len(s) if fim < 0 else fim
            v = s[i:fim]
            i = fim + 1
            if not 1 <= len(v) <= 20: falha("AI (%s) %r" % (ai, v))
        if ai in r: falha("AI (%s) twice in %r" % (ai, s))
        r[ai] = v
    return r

xml = open(sys.argv[2], encoding="utf-8").read()
etiquetas = []
for bloco in re.findall(r"<index num='\d+'>(.*?)</index>", xml, re.S):
    lidos = {}
    for mod, fmt, dado in re.findall(r"<symbol type='CODE-128'[^>]*?(modifiers='GS1')?>"
                                     r"<data(?: format='(\w+)')?[^>]*><!\[CDATA\[(.*?)\]\]></data>", bloco, re.S):
        if not mod: continue
        texto = base64.b64decode(dado.strip()).decode("ascii") if fmt == "base64" else dado
        for k, v in ais(texto).items():
            if k in lidos: falha("AI (%s) in two symbols of one label" % k)
            lidos[k] = v
    if lidos: etiquetas.append(lidos)
porCaixa = {}
for e in etiquetas:
    if "21" not in e: falha("a GS1 label without (21): %r" % e)
    porCaixa.setdefault(e["21"], []).append(e)

caixas = [l.rstrip("\n").split("|") for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
semEtiqueta = 0
for numero, peso, producao, validade, lote, barra in caixas:
    lidas = porCaixa.get(numero, [])
    if not lidas:
        semEtiqueta += 1
        continue
    if len(lidas) > 1: falha("box %s: %d labels" % (numero, len(lidas)))
    e = lidas[0]
    if not (barra.isdigit() and len(barra) in (8, 12, 13, 14) and digito(barra[:-1]) == barra[-1]):
        falha("box %s: product barcode %r is no GTIN" % (numero, barra))
    esperado = {"01": barra.rjust(14, "0"),
                "3102": "%06d" % int((Decimal(peso) * 100).to_integral_value(ROUND_DOWN)),
                "11": producao, "21": numero}
    if validade: esperado["17"] = validade
    if lote: esperado["10"] = lote
    if e != esperado: falha("box %s: the label reads %r, the box row is %r" % (numero, e, esperado))
# The window closes after its time: the last box's label may still be on its way then.
if semEtiqueta > 1 or semEtiqueta == len(caixas):
    falha("%d of %d boxes without a GS1 label read" % (semEtiqueta, len(caixas)))
print("GS1 labels: %d boxes, every AI as in the box row (%d without a label read)"
      % (len(caixas), semEtiqueta))
PY
