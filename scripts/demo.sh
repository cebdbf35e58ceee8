#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job of the suite
# against the simulated phone. VEMO_JOBS sets the build's parallel jobs
# (default: the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VEMO_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "demo.sh: VEMO_JOBS must be a positive number, not '$jobs'" >&2
  exit 2
fi

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"

build=build/default

# The demo keeps its settings store and runtime folder to itself, so that
# it leaves no port behind in the user's own port map.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VEMO_REGISTRY_DIR="$work/registry" VEMO_RUNTIME_DIR="$work/runtime"
mkdir -p "$VEMO_REGISTRY_DIR" "$VEMO_RUNTIME_DIR"

# The simulated phone answers on a pseudo-terminal registered as a COM port
# and takes commands on its control socket. It is a NAND phone of model 200,
# whose flash programmer (modelprg_e.hex, made below) takes multi-image sets
# and CEFS images; a phone whose programmer does not (the simulated phone's
# own model 94 takes armprg.hex) refuses a CEFS image before it is touched.
coproc PHONE { exec "$build/sim/vemo-phonesim" --flashable --model 200 --control "$VEMO_RUNTIME_DIR/phone.sock"; }
phone_pid=$PHONE_PID
read -r started <&"${PHONE[0]}"
echo "demo: $started"

control() {
  /usr/bin/python3 - "$VEMO_RUNTIME_DIR/phone.sock" "$1" <<'PYTHON'
import socket, sys
with socket.socket(socket.AF_UNIX) as s:
    s.connect(sys.argv[1])
    s.sendall(sys.argv[2].encode() + b"\n")
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    print("demo: phone says:", answer.decode().strip())
PYTHON
}

control "info"

# The main job, through the phone library's C interface: open the phone's
# port, check that a phone answers, print the library version, read the
# phone's version record, ESN and status, write an NV item and read it back,
# write a small file into the phone's EFS, list its folder, read the file
# back, close.
port=${started#vemo-phonesim: COM}
port=${port%% *}
status=0
"$build/client/sarn/vemo-sarn-demo" "$port" || status=$?

# The phone's own view of the item the demo wrote.
control "nv-read 71"
# What the phone's file system holds now, as the phone itself tells it.
control "efs-ls /vemo-demo"

# The server road: the server and its modules registered in the demo's
# settings store, the phone's port in the server's Ports key, and the phone
# listed with its ESN and model text through the configuration agent. The
# first client starts the server on demand; it ends once its last client
# has left.
if [ $status -eq 0 ]; then
  "$build/server/vemo-register" "$build" || status=$?
fi
if [ $status -eq 0 ]; then
  "$build/platform/registry/vemo-reg" set 'HKLM\SOFTWARE\TESSOVAR\VEMO\2.0\Server\PortConfig\Ports' \
    "COM$port" dword 0 || status=$?
fi
if [ $status -eq 0 ]; then
  echo "demo: the phone server's ports and phones:"
  "$build/agents/config/vemo-phones" --wait 1 | sed 's/^/demo:   /' || status=1
fi
# The main job through the server, by a C program on libsarn: back the
# phone's NV items up into a ZRN file (python3-olefile lists what it holds),
# restore the file into the phone, and ask the phone's mode. No client holds
# the server between the requests: each one starts it when it is not running
# (a server that is ending sends it on to the next one).
if [ $status -eq 0 ]; then
  swd="$build/client/viaserver/tests/sarn-swd-program"
  # A multi-image set made here (random images; the flash programmer any
  # bytes, as the simulated phone runs none), in the agent's data folder.
  export VEMO_DOWNLOAD_DATA_DIR="$work/data"
  mkdir -p "$VEMO_DOWNLOAD_DATA_DIR"
  /usr/bin/python3 - "$work" <<'PYTHON'
import os, random, sys
random.seed(7)
sizes = {"partition.mbn": 300, "pbl.mbn": 5000, "zrsbl.mbn": 6000, "zrsblhd.mbn": 80, "oemsbl.mbn": 4096,
         "oemsblhd.mbn": 80, "amss.mbn": 200000, "amsshd.mbn": 80, "apps.mbn": 9000, "appshd.mbn": 80,
         "programmer.bin": 3000, "cefs.mbn": 50000}
for name, size in sizes.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(bytes(random.getrandbits(8) for _ in range(size)))
PYTHON
  for name in armprg.hex modelprg_e.hex; do
    objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 "$work/programmer.bin" "$work/$name.raw"
    { echo ":020000040000FA"; cat "$work/$name.raw"; } > "$VEMO_DOWNLOAD_DATA_DIR/$name"
  done
  for request in "backup $work/phone.zrn" "multi" "restore $work/phone.zrn 0" "status"; do
    if [ "$request" = multi ]; then
      # shellcheck disable=SC2086
      "$swd" "$port" "$work/records.bin" multi "$work/partition.mbn" "" \
        $(for n in pbl zrsbl zrsblhd oemsbl oemsblhd amss amsshd apps appshd; do echo "$work/$n.mbn"; done) \
        > "$work/request.out" || status=1
    else
      # shellcheck disable=SC2086
      "$swd" "$port" "$work/records.bin" $request > "$work/request.out" || status=1
    fi
    sed "s/^/demo:   ${request%% *}: /" "$work/request.out"
  done
  /usr/bin/python3 - "$work/phone.zrn" "$work/records.bin" <<'PYTHON' || status=1
import olefile, struct, sys
zrn = olefile.OleFileIO(sys.argv[1])
streams = [e for e in zrn.listdir(streams=True) if len(e) >= 3]
print("demo:   the ZRN file: model %s, configuration %s, %d streams" % (streams[0][0], streams[0][1], len(streams)))
records = open(sys.argv[2], "rb").read()
kinds = [struct.unpack_from("<I", records, i)[0] for i in range(0, len(records), 124)]
print("demo:   download events received: %d (%d NV backup events)" % (len(kinds), kinds.count(1)))
PYTHON
  # The phone's partitions as it hashes them, beside hashlib's hashes of
  # the images.
  flash_contents() {
    /usr/bin/python3 - "$VEMO_RUNTIME_DIR/phone.sock" <<'PYTHON'
import socket, sys
with socket.socket(socket.AF_UNIX) as s:
    s.connect(sys.argv[1])
    s.sendall(b"flash\n")
    answer = b""
    while not (answer.startswith(b"OK") or b"\nOK" in answer or b"ERR" in answer) or not answer.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    print(answer.decode())
PYTHON
  }
  flash_contents > "$work/flash.txt"
  /usr/bin/python3 - "$work" "$work/flash.txt" <<'PYTHON' || status=1
import hashlib, os, re, sys
images = {1: "pbl", 2: "zrsblhd", 3: "zrsbl", 4: "oemsblhd", 5: "oemsbl", 6: "amsshd", 7: "amss", 8: "appshd", 9: "apps"}
held = dict((int(n), h) for n, h in re.findall(r"partition (\d+) size=\d+ sha1=([0-9a-f]+)", open(sys.argv[2]).read()))
same = True
for number, name in images.items():
    mine = hashlib.sha1(open(os.path.join(sys.argv[1], name + ".mbn"), "rb").read()).hexdigest()
    phone = held.get(number, "none")
    same = same and mine == phone
    print("demo:   partition %d %-8s phone %s  image %s" % (number, name, phone, mine))
sys.exit(0 if same else 1)
PYTHON
  # The main program's engine as a C program drives it (libpimoengine
  # through pkg-config): the tests' plain ini converted by their product
  # script and written into the phone through the server.
  engine_flags=$(PKG_CONFIG_PATH="$build/pkgconfig" pkg-config --cflags --libs pimoengine) || status=1
  # shellcheck disable=SC2086
  cc -x c -std=c11 pimo/engine/interface/tests/pimoengine_driver.c -o "$work/pimoengine-driver" $engine_flags -pthread \
    || status=1
  if [ $status -eq 0 ]; then
    engine_out=$("$work/pimoengine-driver" "$work/engine-callbacks.txt" "$port" convert-download \
      pimo/engine/interface/tests/plain.ini pimo/engine/interface/tests/product.py) || status=1
    echo "$engine_out" | sed 's/^/demo:   engine: /'
    case "$engine_out" in *"result 0"*) ;; *) status=1 ;; esac
    control "nv-read 460"
  fi
  # The main program, unattended as a batch file runs it: a CEFS image into
  # the phone through the server. Its lines go to standard output; its exit
  # status is the run's outcome (0, or the low byte of the failed step's
  # code, named on standard error). The backup before the image names its
  # BRT file after the phone's IMEI (item 550), which the demo's phone is
  # given here as a real phone has it. The image lands in a partition of
  # the phone as hashlib hashes it.
  # The program turns the server's automatic shutdown off while it runs and
  # puts the value it found back at its end, after its last call: the demo's
  # server is one that ends by itself, so the value is set first, and one
  # more client after the run lets the server see it and end.
  if [ $status -eq 0 ]; then
    control "nv-write 550 08 3A 21 43 65 87 09 21 43"
    "$build/platform/registry/vemo-reg" set 'HKLM\SOFTWARE\TESSOVAR\VEMO\2.0\Server' \
      "Auto Server Shutdown" dword 1 >/dev/null || status=1
    pimo_status=0
    (cd "$work" && exec "$OLDPWD/$build/pimo/frontend/pimo" -LITE CEFS_DL "COM$port" cefs.mbn partition.mbn) \
      > "$work/pimo.out" 2> "$work/pimo.err" || pimo_status=$?
    sed 's/^/demo:   pimo: /' "$work/pimo.out"
    sed 's/^/demo:   pimo: /' "$work/pimo.err"
    echo "demo:   pimo exit status $pimo_status"
    "$swd" "$port" "$work/records.bin" status > /dev/null || status=1
    [ "$pimo_status" -eq 0 ] || status=1
    flash_contents > "$work/flash.txt"
    /usr/bin/python3 - "$work/cefs.mbn" "$work/flash.txt" <<'PYTHON' || status=1
import hashlib, re, sys
held = dict((int(n), h) for n, h in re.findall(r"partition (\d+) size=\d+ sha1=([0-9a-f]+)", open(sys.argv[2]).read()))
mine = hashlib.sha1(open(sys.argv[1], "rb").read()).hexdigest()
found = [n for n, h in held.items() if h == mine]
print("demo:   CEFS image %s in partition %s" % (mine, found[0] if found else "none"))
sys.exit(0 if found else 1)
PYTHON
  fi
  # The server leaves by itself; wait for that (bounded) before the folder goes.
  for _ in $(seq 100); do
    "$build/server/vemo-server" --status >/dev/null 2>&1 || break
    sleep 0.1
  done
fi

control "quit"
wait "$phone_pid" 2>/dev/null || true
if [ $status -ne 0 ]; then
  echo "demo: FAILED"
  exit $status
fi
echo "demo: done"
