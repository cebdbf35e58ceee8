#!/usr/bin/env bash
# usage: demo.sh
#
# The suite's main job, start to end, against the simulated phone, through
# the programs a technician runs. Installs what is missing, builds the
# programs (the `programs` preset, build/programs), then in a folder of its
# own, with a settings store of its own: starts a simulated USB phone,
# registers the phone server, updates the phone with `marlet -auto` from a
# station folder (the flash checked against Python's hashlib), waits for
# the phone's return after the flash's reset, and writes a CEFS image into
# it with `pimo -LITE CEFS_DL`. Each step says what it does; a failed step
# is named and the folder is kept for a look (its path is printed).
#
#   --help  show this text
#
# VEMO_JOBS sets the build's parallel jobs (default: the processor count).
# Exit codes: 0 done, 1 a step failed, 2 a bad command line.
set -euo pipefail

for word in "$@"; do
  case "$word" in
    -h|--help) sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
  esac
done
if [ $# -gt 0 ]; then
  case "$1" in
    -*) echo "demo.sh: unknown option $1" >&2 ;;
    *) echo "demo.sh: unexpected argument $1" >&2 ;;
  esac
  echo "usage: demo.sh" >&2
  echo "Run demo.sh --help for more." >&2
  exit 2
fi
cd "$(dirname "$0")/.."

jobs=${VEMO_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "demo.sh: VEMO_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi

build=build/programs
# The step under way, for the message when one fails.
step=
work=
started=$SECONDS
say() { echo "demo: $*"; }
begin() {
  step=$1
  say "$step"
}

phone() { "$build/sim/vemo-phonesim" --control "$work/phone.sock" control "$@"; }

# The end of the demo's server: it ends by itself after its last client,
# once the programs have put its setting back; one that stays is ended
# here, found by the runtime folder it runs in, so no server outlives its
# folder.
end_server() {
  "$build/server/vemo-server" --status >/dev/null 2>&1 || return 0
  for _ in $(seq 300); do
    "$build/server/vemo-server" --status >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  local server program
  program=$(readlink -f "$build/server/vemo-server")
  for server in /proc/[0-9]*; do
    if [ "$(readlink "$server/exe" 2>/dev/null)" = "$program" ] \
      && tr '\0' '\n' < "$server/environ" 2>/dev/null | grep -qx "VEMO_RUNTIME_DIR=$VEMO_RUNTIME_DIR"; then
      say "the phone server (process ${server#/proc/}) did not end by itself; ending it"
      kill "${server#/proc/}" 2>/dev/null || true
    fi
  done
}

phone_pid=
finish() {
  local status=$?
  trap - EXIT
  if [ -n "$work" ]; then
    end_server
    if [ -n "$phone_pid" ]; then
      "$build/sim/vemo-phonesim" --control "$work/phone.sock" control quit >/dev/null 2>&1 || kill "$phone_pid" 2>/dev/null || true
      wait "$phone_pid" 2>/dev/null || true
    fi
  fi
  if [ "$status" -eq 0 ]; then
    [ -z "$work" ] || rm -rf "$work"
    say "done in $((SECONDS - started)) s"
    exit 0
  fi
  say "FAILED at: $step"
  if [ -n "$work" ]; then
    say "its folder is kept for a look: $work"
    say "  (marlet.out and pimo.out: the programs' lines; logs/Dload_COM*.dbg: the download agent's"
    say "   step-by-step log; station/ and cefs/: the images; flash.txt: the phone's partitions)"
  fi
  exit 1
}
trap finish EXIT

begin "1/9 install what is missing and build the programs ($build)"
scripts/deps.sh
cmake --preset programs >/dev/null
cmake --build --preset programs -j "$jobs"

# A folder of the demo's own: its settings store and runtime folder (the
# port map, the server's socket) keep the demo out of the user's own, and
# the server logs there.
work=$(mktemp -d "${TMPDIR:-/tmp}/vemo-demo-XXXXXX")
export VEMO_REGISTRY_DIR="$work/registry" VEMO_RUNTIME_DIR="$work/runtime" VEMO_LOG_DIR="$work/logs"
# The download agent's flash programmers (made below): the agent runs in
# the server, so the first client that starts the server must carry it.
export VEMO_DOWNLOAD_DATA_DIR="$work/data"
mkdir -p "$VEMO_REGISTRY_DIR" "$VEMO_RUNTIME_DIR" "$VEMO_LOG_DIR" "$VEMO_DOWNLOAD_DATA_DIR"
chmod 700 "$VEMO_RUNTIME_DIR"

begin "2/9 start the simulated phone: a USB phone (1209:0001) of model 200 that takes a flash"
# Its diagnostic port is interface 1 of a USB phone, its modem port
# interface 0, as on a real one; it prints its ports when it is ready.
coproc PHONE { exec "$build/sim/vemo-phonesim" --flashable --model 200 --usb 1209:0001 \
  --build-text M6500-1.0 --control "$work/phone.sock" 2>&1; }
# shellcheck disable=SC2153 # set by coproc
phone_pid=$PHONE_PID
read -r line <&"${PHONE[0]}" || true
read -r usb <&"${PHONE[0]}" || true
say "  $line"
say "  $usb"
[[ $line =~ ^vemo-phonesim:\ COM([0-9]+)\  ]] || false
port=${BASH_REMATCH[1]}
# The phone's IMEI (NV item 550), which names the main program's BRT backup.
phone nv-write 550 08 3A 21 43 65 87 09 21 43 >/dev/null

begin "3/9 register the phone server and its modules in the demo's settings store"
"$build/server/vemo-register" "$build"
# A server that ends after its last client (the update and main programs
# turn that off while they run and put it back).
"$build/platform/registry/vemo-reg" set 'HKLM\SOFTWARE\Tessovar\Vemo\2.0\Server' 'Auto Server Shutdown' dword 1 >/dev/null

begin "4/9 make a station folder: nine software images, the flash programmers, a link to marlet"
# Random images (the simulated phone runs no code), named as marlet's
# folder load knows them; the flash programmers are any bytes in Intel HEX
# (made by objcopy), as the simulated phone runs none either.
station=$work/station
mkdir -p "$station" "$work/cefs"
/usr/bin/python3 - "$station" "$work/cefs" <<'PYTHON'
import os, random, shutil, sys
random.seed(7)
station, cefs = sys.argv[1], sys.argv[2]
for name, size in [("partition.mbn", 300), ("obl.mbn", 700), ("pbl.mbn", 5000), ("zrsbl.mbn", 6000),
                   ("zrsblhd_cfgdata.mbn", 80), ("oemsbl.mbn", 4096), ("oemsblhd.mbn", 80), ("rulo.mbn", 30000),
                   ("rulohd.mbn", 80)]:
    with open(os.path.join(station, name), "wb") as f:
        f.write(random.randbytes(size))
with open(os.path.join(cefs, "cefs.mbn"), "wb") as f:
    f.write(random.randbytes(50000))
shutil.copy(os.path.join(station, "partition.mbn"), cefs)
PYTHON
head -c 3000 /dev/urandom > "$work/programmer.bin"
objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 "$work/programmer.bin" "$work/programmer.ihex"
for name in dlprg19.hex modelprg_e.hex; do
  { echo ":020000040000FA"; cat "$work/programmer.ihex"; } > "$VEMO_DOWNLOAD_DATA_DIR/$name"
done
ln -s "$PWD/$build/frontends/update/marlet" "$station/marlet"

begin "5/9 marlet -auto in the station folder: back the phone up, switch it to download mode, flash the images"
# Without a display marlet writes its status lines; exit status 1 is a
# successful update (2 a failed one).
marlet_status=0
(cd "$station" && DISPLAY="" WAYLAND_DISPLAY="" exec ./marlet -auto) > "$work/marlet.out" 2>&1 || marlet_status=$?
sed 's/^/demo:   marlet: /' "$work/marlet.out"
say "  marlet exit status $marlet_status (1: the phone was updated; 2: the update failed)"
[ "$marlet_status" -eq 1 ]

begin "6/9 compare the phone's partitions with hashlib's digests of the images"
phone flash > "$work/flash.txt"
/usr/bin/python3 - "$station" "$work/flash.txt" <<'PYTHON'
import hashlib, os, re, sys
images = {0: "partition", 1: "pbl", 2: "zrsblhd_cfgdata", 3: "zrsbl", 4: "oemsblhd", 5: "oemsbl", 6: "rulohd", 7: "rulo"}
text = open(sys.argv[2]).read()
held = {int(n): h for n, h in re.findall(r"partition (\d+) size=\d+ sha1=([0-9a-f]+)", text)}
table = re.search(r"table size=\d+ sha1=([0-9a-f]+)", text)
held[0] = table.group(1) if table else "none"
same = True
for number, name in images.items():
    mine = hashlib.sha1(open(os.path.join(sys.argv[1], name + ".mbn"), "rb").read()).hexdigest()
    same = same and held.get(number) == mine
    print("demo:   %-20s %s  phone %s" % (name + ".mbn", mine, "the same" if held.get(number) == mine else
                                         held.get(number, "none")))
sys.exit(0 if same else 1)
PYTHON

begin "7/9 wait for the phone's return after the flash's reset, answering through the phone server"
# It answers again once its reset is over and the server has found it; the
# bound is ten minutes, far beyond any load, and the wait ends as soon as
# the phone answers. vemo-sarn-demo then reads it and writes an NV item and
# a file into it, through the server.
"$build/client/sarn/vemo-sarn-demo" --server "$port" 600000 | sed 's/^/demo:   /'
say "  the phone server's ports and phones:"
"$build/agents/config/vemo-phones" | sed 's/^/demo:     /'

begin "8/9 pimo -LITE CEFS_DL COM$port: back the NV items up, write a CEFS image, restore them"
pimo_status=0
(cd "$work/cefs" && exec "$OLDPWD/$build/pimo/frontend/pimo" -LITE CEFS_DL "COM$port" cefs.mbn partition.mbn) \
  > "$work/pimo.out" 2>&1 || pimo_status=$?
sed 's/^/demo:   pimo: /' "$work/pimo.out"
say "  pimo exit status $pimo_status (0: every step succeeded)"
[ "$pimo_status" -eq 0 ]

begin "9/9 find the CEFS image among the phone's partitions by hashlib's digest"
phone flash > "$work/flash.txt"
/usr/bin/python3 - "$work/cefs/cefs.mbn" "$work/flash.txt" <<'PYTHON'
import hashlib, re, sys
held = dict((int(n), h) for n, h in re.findall(r"partition (\d+) size=\d+ sha1=([0-9a-f]+)", open(sys.argv[2]).read()))
mine = hashlib.sha1(open(sys.argv[1], "rb").read()).hexdigest()
found = [n for n, h in held.items() if h == mine]
print("demo:   cefs.mbn %s in partition %s" % (mine, found[0] if found else "none"))
sys.exit(0 if found else 1)
PYTHON
