#!/bin/sh
# cmake --install into a DESTDIR: the programs, libsarn with its header and
# pkg-config file, the shared process state, and the udev rule land where
# they belong, inside the prefix, and the installed programs start (they
# find libsarn and libvemo_process through their run paths).
#   install_test.sh CMAKE BUILD_DIR LIBDIR
set -eu
cmake=$1 build=$2 libdir=$3
stage=$(mktemp -d "${TMPDIR:-/tmp}/vemo-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage "$cmake" --install "$build" --prefix /opt/vemo >/dev/null
root=$stage/opt/vemo
fail=0
# Staged into a prefix of its own, nothing lands beside the prefix.
outside=$(find "$stage" -mindepth 1 -path "$root" -prune -o -path "$stage/opt" -o -print | head -3)
[ -z "$outside" ] || { echo "the staged install wrote outside its prefix: $outside"; fail=1; }
for file in "$libdir/libvemo_process.so" "$libdir/libvemo_com_runtime.so" "$libdir/libvemo_com_rpc.so" bin/vemo-phonesim bin/vemo-ports bin/vemo-reg bin/vemo-regsvr bin/vemo-sarn-demo bin/vemo-server bin/vemo-register bin/vemo-phones bin/pimo \
            "$libdir/libsarn.so" include/sarn/sarn.h include/sarn/sarn_types.h "$libdir/pkgconfig/sarn.pc" \
            "$libdir/libpimoengine.so" include/pimoengine/pimoengine.h "$libdir/pkgconfig/pimoengine.pc"; do
  [ -e "$root/$file" ] || { echo "missing: $file"; fail=1; }
done
[ -f "$root/lib/udev/rules.d/60-vemo-phone-ports.rules" ] || { echo "missing: the udev rule"; fail=1; }
# An install as it is, into a prefix of the user's, writes only inside it
# (the manifest lists every file it wrote), and says where the udev rule is
# and how to put it where udev reads it.
own=$stage/own
said=$("$cmake" --install "$build" --prefix "$own" 2>&1) || { echo "the install into $own failed: $said"; fail=1; }
outside=$(grep -v "^$own/" "$build/install_manifest.txt" | head -3)
[ -z "$outside" ] || { echo "the install into $own wrote outside it: $outside"; fail=1; }
[ -f "$own/lib/udev/rules.d/60-vemo-phone-ports.rules" ] || { echo "missing: the udev rule in $own"; fail=1; }
case "$said" in
  *"udev rule is in $own/lib/udev/rules.d"*"/etc/udev/rules.d/"*) ;;
  *) echo "the install into $own did not say how to put the udev rule where udev reads it"; fail=1 ;;
esac
rm -rf "$own"
unit=$root/$libdir/systemd/user/vemo-server.service
[ -f "$unit" ] || { echo "missing: the server's user unit"; fail=1; }
grep -q "^ExecStart=/opt/vemo/bin/vemo-server$" "$unit" 2>/dev/null || { echo "the unit does not start /opt/vemo/bin/vemo-server"; fail=1; }
for program in vemo-phonesim vemo-ports vemo-reg vemo-regsvr vemo-server vemo-register vemo-phones vemo-controlhost; do
  "$root/bin/$program" --help >/dev/null || { echo "$program --help failed"; fail=1; }
done
# Every module the server loads is installed where vemo-register finds it,
# loads from there (its run path finds the suite's libraries) and registers.
for module in cresh ketran gostel lurrel fendra liborvelmarshal libjassik libyorlem vemo_nvgroups tarrow vobbin; do
  [ -f "$root/$libdir/vemo/$module.so" ] || { echo "missing: the module $module"; fail=1; }
done
registry=$stage/registry
mkdir -p "$registry"
VEMO_REGISTRY_DIR=$registry "$root/bin/vemo-register" || { echo "vemo-register failed"; fail=1; }
VEMO_REGISTRY_DIR=$registry "$root/bin/vemo-reg" query 'HKCR\Tessovar.OrvelConfigAgent.1\CLSID' >/dev/null \
  || { echo "vemo-register left the configuration agent unregistered"; fail=1; }
VEMO_REGISTRY_DIR=$registry "$root/bin/vemo-reg" query 'HKCR\CLSID\{5BEA5AFE-F058-11D3-B518-0008C7D32C94}\InprocServer32' >/dev/null \
  || { echo "vemo-register left the NV-group stand-ins unregistered"; fail=1; }
VEMO_REGISTRY_DIR=$registry "$root/bin/vemo-reg" query 'HKCR\OrvelUITools.OrvelClientList.1\CLSID' >/dev/null \
  || { echo "vemo-register left the UI controls unregistered"; fail=1; }
spc=$(VEMO_REGISTRY_DIR=$registry "$root/bin/vemo-reg" query 'HKLM\SOFTWARE\Tessovar\Vemo\Service' 'Default SPC' 2>&1)
case "$spc" in *731864*) ;; *) echo "vemo-register did not set the default service programming code: $spc"; fail=1 ;; esac
# A code the site has set is kept.
VEMO_REGISTRY_DIR=$registry "$root/bin/vemo-reg" set 'HKLM\SOFTWARE\Tessovar\Vemo\Service' 'Default SPC' sz 000000
VEMO_REGISTRY_DIR=$registry "$root/bin/vemo-register" >/dev/null || { echo "vemo-register failed again"; fail=1; }
case "$(VEMO_REGISTRY_DIR=$registry "$root/bin/vemo-reg" query 'HKLM\SOFTWARE\Tessovar\Vemo\Service' 'Default SPC' 2>&1)" in
  *000000*) ;; *) echo "vemo-register replaced the site's service programming code"; fail=1 ;; esac
# The demo without arguments prints its usage and exits 2; 127 would mean
# that the loader did not find libsarn.
status=0
"$root/bin/vemo-sarn-demo" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "vemo-sarn-demo exited $status"; fail=1; }
# pimo finds the suite's libraries from where it is installed.
"$root/bin/pimo" --version >/dev/null || { echo "pimo --version failed"; fail=1; }
include=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --cflags-only-I sarn | sed 's/^-I//; s/ *$//')
[ -f "$include/sarn.h" ] || { echo "pkg-config points at '$include', which holds no sarn.h"; fail=1; }
# A C program built against the installed engine interface through
# pkg-config (which brings libsarn's flags along) links and runs; without an
# engine the version is null. The library exports its interface only.
cc=$(command -v cc || command -v gcc || true)
if [ -n "$cc" ]; then
  printf '#include <pimoengine.h>\nint main(void) { return PimoEngine_GetVersion() == 0 ? 0 : 1; }\n' >"$stage/engine.c"
  flags=$(PKG_CONFIG_PATH=$root/$libdir/pkgconfig pkg-config --cflags --libs pimoengine) \
    || { echo "pkg-config does not know pimoengine"; fail=1; }
  # shellcheck disable=SC2086
  "$cc" -x c -std=c11 -Wall -Werror "$stage/engine.c" -o "$stage/engine" $flags \
    || { echo "the engine C program did not build"; fail=1; }
  LD_LIBRARY_PATH=$root/$libdir "$stage/engine" || { echo "the engine C program failed"; fail=1; }
else
  echo "no C compiler: the installed engine interface is not compiled against"
fi
others=$(nm -D --defined-only "$root/$libdir/libpimoengine.so" | awk '$2 == "T" && $3 !~ /^PimoEngine_/' | head -3)
[ -z "$others" ] || { echo "libpimoengine exports more than its interface: $others"; fail=1; }
[ $fail -eq 0 ] && echo "installed and started from $root"
exit $fail
