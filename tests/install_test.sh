#!/bin/sh
# cmake --install into a DESTDIR: the programs, libsarn with its header and
# pkg-config file, the shared process state, and the udev rule land where
# they belong, inside the prefix, and the installed programs start (they
# find libsarn and libvemo_process through their run paths). An install
# from a read-only view of the build tree works and writes nothing there;
# the README's C example builds with pkg-config from the install and from
# the build tree.
#   install_test.sh CMAKE BUILD_DIR LIBDIR SOURCE_DIR
set -eu
cmake=$1 build=$2 libdir=$3 source=$4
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
# The unit names no manual page, none being installed.
! grep -q "man:" "$unit" 2>/dev/null || { echo "the unit names a manual page that is not installed"; fail=1; }
# A build tree the installing user may not write (another user's, or one
# left by a sudo install): here a read-only view of it, in a mount
# namespace of this test's own, where every write into it fails. The
# install works and says that it wrote no manifest.
readonly_prefix=$stage/readonly
if unshare -r -m true 2>/dev/null; then
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  said=$(unshare -r -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$2" --install "$1" --prefix "$3"' \
    sh "$build" "$cmake" "$readonly_prefix" 2>&1) || { echo "the install from a read-only build tree failed: $said"; fail=1; }
  case "$said" in
    *"Installed without a manifest"*) ;;
    *) echo "the install from a read-only build tree did not say that it wrote no manifest: $said"; fail=1 ;;
  esac
  grep -q "^ExecStart=$readonly_prefix/bin/vemo-server$" "$readonly_prefix/$libdir/systemd/user/vemo-server.service" 2>/dev/null \
    || { echo "the install from a read-only build tree has no unit starting $readonly_prefix/bin/vemo-server"; fail=1; }
  [ -x "$readonly_prefix/bin/vemo-server" ] || { echo "the install from a read-only build tree has no vemo-server"; fail=1; }
  rm -rf "$readonly_prefix"
else
  echo "no mount namespace of our own (unshare -r -m is refused here): the install from a read-only build tree is not tried"
fi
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
# An installed program never writes into its bin folder: the server, started
# as a client starts it (its standard error leading nowhere, so that it
# keeps it in its log file), logs into the user's state folder.
state=$stage/state
mkdir -p "$state" && mkdir -m 700 "$stage/run" && touch "$stage/server-started"
env -u VEMO_LOG_DIR -u VEMO_STATE_DIR XDG_STATE_HOME="$state" VEMO_REGISTRY_DIR="$registry" VEMO_RUNTIME_DIR="$stage/run" \
  "$root/bin/vemo-server" -Embedding 2>/dev/null &
server=$!
log=$state/vemo/log/vemo-server.log
tries=0
while [ ! -f "$log" ] && [ $tries -lt 200 ] && kill -0 $server 2>/dev/null; do
  sleep 0.1; tries=$((tries + 1)) # a bounded wait for the server's start, 20 s at most
done
kill $server 2>/dev/null || true
wait $server || true
[ -f "$log" ] || { echo "the installed server did not log into $state/vemo/log: $(ls "$state/vemo" 2>&1)"; fail=1; }
written=$(find "$root/bin" -newer "$stage/server-started" | head -3)
[ -z "$written" ] || { echo "the installed server wrote into its bin folder: $written"; fail=1; }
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
  # The README's example, built as the README says (cc FILE $(pkg-config
  # --cflags --libs sarn)) against the install and against the build tree,
  # starts: --version answers, no arguments are refused with status 2.
  for pkgconfig in "$root/$libdir/pkgconfig" "$build/pkgconfig"; do
    rm -f "$stage/demo"
    flags=$(PKG_CONFIG_PATH=$pkgconfig pkg-config --cflags --libs sarn) || { echo "pkg-config does not know sarn in $pkgconfig"; fail=1; }
    # shellcheck disable=SC2086
    "$cc" -Wall -Werror "$source/client/sarn/vemo_sarn_demo.c" $flags -o "$stage/demo" \
      || { echo "the README's C example did not build with $pkgconfig/sarn.pc"; fail=1; continue; }
    # The install's library is found as the installed programs' run paths
    # find it; the build tree's file names its folder itself.
    libraries=
    [ "$pkgconfig" = "$build/pkgconfig" ] || libraries=$root/$libdir
    version=$(LD_LIBRARY_PATH=$libraries "$stage/demo" --version) || { echo "the example built with $pkgconfig/sarn.pc did not start"; fail=1; }
    [ "$version" = "vemo-sarn-demo (built outside the suite)" ] || { echo "the example says its version is '$version'"; fail=1; }
    status=0
    LD_LIBRARY_PATH=$libraries "$stage/demo" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 2 ] || { echo "the example built with $pkgconfig/sarn.pc exited $status without arguments"; fail=1; }
  done
else
  echo "no C compiler: the installed engine interface and the C example are not compiled against"
fi
others=$(nm -D --defined-only "$root/$libdir/libpimoengine.so" | awk '$2 == "T" && $3 !~ /^PimoEngine_/' | head -3)
[ -z "$others" ] || { echo "libpimoengine exports more than its interface: $others"; fail=1; }
[ $fail -eq 0 ] && echo "installed and started from $root"
exit $fail
