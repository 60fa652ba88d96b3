#!/usr/bin/env bash
# The Debian package, end to end: built by scripts/package from the build under test
# (lintian inside), its dependencies present on this machine, installed by dpkg into a
# throw-away root, files where they belong with the modes they need, the living demo run from
# the installed files alone registering boxes, then removed and purged without leftovers.
#   test_pacote.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d /tmp/erp-pacote.XXXXXX)
chmod 755 "$work"  # the demo's database server runs as the postgres user when we are root
root=$work/root
var=$work/var
falha() { echo "FAIL: $*" >&2; exit 1; }
parar() {
  if [ -x "$root/usr/lib/producaoautomatizada/scripts/localdb" ]; then
    ERP_VAR_DIR=$var ERP_DB_SOURCE=$root/usr/share/producaoautomatizada/db \
      "$root/usr/lib/producaoautomatizada/scripts/localdb" stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap parar EXIT

# The living demo listens on the demo plant's fixed ports: another demo running here
# would take its labels and its controller.
for porta in 9100 9101; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$porta") 2>/dev/null; then falha "port $porta is taken (another living demo?)"; fi
done
deb=$(ERP_BUILD_DIR=$build ERP_PACKAGE_DIR=$work/out "$src/scripts/package")
case "$(basename "$deb")" in
  producaoautomatizada_*_amd64.deb) ;;
  *) falha "package name $deb";;
esac
versao=$(dpkg-deb -f "$deb" Version)
grep -q "VERSION ${versao%-*} " "$src/CMakeLists.txt" || falha "package version $versao is not the project's"

# Every dependency the package declares is a package of this machine (the shared libraries'
# come from dpkg-shlibdeps, so nothing is bundled that Debian has).
deps=$(dpkg-deb -f "$deb" Depends)
echo "$deps" | grep -q 'libqt6core6' || falha "no shared library dependencies: $deps"
IFS=, read -r -a lista <<<"$deps"
for d in "${lista[@]}"; do
  p=$(echo "$d" | sed 's/(.*//; s/ //g')
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || falha "dependency $p not installed here"
done

mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: >"$root/var/lib/dpkg/status"
# The maintainer scripts run outside the root (they skip the system user when DPKG_ROOT is set).
dpkg_root() { dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null "$@"; }
dpkg_root -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; falha "dpkg -i"; }

# Placement and modes: PATH mode [link target]
while read -r caminho modo alvo; do
  f=$root$caminho
  [ -e "$f" ] || [ -L "$f" ] || falha "missing $caminho"
  if [ "$modo" = link ]; then
    [ "$(readlink "$f")" = "$alvo" ] || falha "$caminho links to $(readlink "$f"), not $alvo"
  else
    [ "$(stat -c %a "$f")" = "$modo" ] || falha "$caminho has mode $(stat -c %a "$f"), not $modo"
  fi
done <<'LISTA'
/usr/bin/erphost link ../lib/producaoautomatizada/erphost
/usr/bin/producaoautomatizada-demo 755
/usr/lib/producaoautomatizada/erphost 755
/usr/lib/producaoautomatizada/libproducaoautomatizada.so 644
/usr/lib/producaoautomatizada/liberpopc.so 644
/usr/lib/producaoautomatizada/tools/zebrasim 755
/usr/lib/producaoautomatizada/tools/scalesim 755
/usr/lib/producaoautomatizada/tools/readersim 755
/usr/lib/producaoautomatizada/tools/torfresmasim 755
/usr/lib/producaoautomatizada/tools/aplipacksim 755
/usr/lib/producaoautomatizada/tools/zplpng 755
/usr/share/producaoautomatizada/db/create.sql 644
/usr/share/producaoautomatizada/db/grants.sql 644
/etc/producaoautomatizada/settings.ini 640
/lib/systemd/system/producaoautomatizada-kiosk.service 644
/usr/share/doc/producaoautomatizada/copyright 644
/usr/share/doc/producaoautomatizada/changelog.Debian.gz 644
LISTA
grep -qx /etc/producaoautomatizada/settings.ini "$root/var/lib/dpkg/info/producaoautomatizada.conffiles" \
  || falha "the settings file is not a conffile"
file "$root/usr/lib/producaoautomatizada/libproducaoautomatizada.so" | grep -q stripped || falha "module not stripped"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/erphost" --version | grep -q "${versao%-*}" || falha "erphost --version"

# The installed demo: its database built from the installed scripts, then a Torfresma line
# fed for 25 s; boxes registered (success events) and labels landed.
export ERP_VAR_DIR=$var
"$root/usr/lib/producaoautomatizada/scripts/localdb" start >/dev/null 2>&1 || true
. "$root/usr/lib/producaoautomatizada/scripts/lib/pg.sh"
contagem() {
  pg_admin "$var/pg" -d erp -At -c \
    "select count(*) from varda_pcp.producao_automatica where mensagem_erro = 'Gerado Lote Entrada'"
}
antes=$(contagem)
xvfb-run -a env -u ERP_BUILD_DIR "$root/usr/bin/producaoautomatizada-demo" --fechar-apos 25000 \
  >"$work/demo.log" 2>&1 || { cat "$work/demo.log" >&2; falha "the installed demo failed"; }
depois=$(contagem)
[ "$depois" -gt "$antes" ] || { cat "$work/demo.log" >&2; falha "the installed demo registered no box ($antes -> $depois)"; }
ls "$var/etiquetas"/*.zpl >/dev/null 2>&1 || falha "no label from the installed demo"
# The virtual printer draws each label (the installed renderer) and zplpng redraws one.
ls "$var/etiquetas"/*.png >/dev/null 2>&1 || falha "no label picture from the installed demo"
primeira=$(ls "$var/etiquetas"/*.zpl | head -n 1)
QT_QPA_PLATFORM=offscreen "$root/usr/lib/producaoautomatizada/tools/zplpng" --out "$work" "$primeira" 2>/dev/null \
  || falha "the installed zplpng failed on $primeira"
echo "installed demo: $((depois - antes)) boxes registered"
"$root/usr/lib/producaoautomatizada/scripts/localdb" stop >/dev/null 2>&1 || true

dpkg_root -r producaoautomatizada >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; falha "dpkg -r"; }
[ -e "$root/etc/producaoautomatizada/settings.ini" ] || falha "remove took the conffile"
[ ! -e "$root/usr/lib/producaoautomatizada" ] || falha "remove left /usr/lib/producaoautomatizada"
dpkg_root --purge producaoautomatizada >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; falha "dpkg --purge"; }
restos=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o -type f -print)
[ -z "$restos" ] || falha "purge left: $restos"
echo "package $(basename "$deb"): built, lintian clean, installed, demo ran, purged"
