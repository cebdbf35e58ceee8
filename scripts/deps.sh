#!/usr/bin/env bash
# usage: deps.sh
#
# Installs every Debian package that the build and the tests need (through
# sudo when not run as root). Idempotent: when everything is present it only
# asks dpkg and returns. It says in one line what it did.
#
#   --help  show this text
#
# Exit codes: 0 done, 2 a bad command line, apt-get's own when it fails.
set -euo pipefail

for word in "$@"; do
  case "$word" in
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
  esac
done
if [ $# -gt 0 ]; then
  case "$1" in
    -*) echo "deps.sh: unknown option $1" >&2 ;;
    *) echo "deps.sh: unexpected argument $1" >&2 ;;
  esac
  echo "usage: deps.sh" >&2
  echo "Run deps.sh --help for more." >&2
  exit 2
fi

packages=(
  # toolchain
  build-essential cmake ninja-build ccache clang libclang-rt-14-dev clang-format pkg-config binutils mold
  # test and benchmark frameworks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # platform layer
  libsqlite3-dev libudev-dev umockdev libumockdev-dev
  # command lines
  libcli11-dev
  # remote calls
  capnproto libcapnp-dev
  # digests
  libssl-dev
  # bundles of the local download (zip archives)
  libzip-dev
  # the server's tray and the dialogs (Qt Widgets, rendered offscreen in tests)
  qt6-base-dev
  # the script engine's interpreter (embedded through python3-embed)
  python3-dev
  # outside oracles for tests
  python3 python3-olefile python3-crcmod python3-intelhex srecord libgsf-bin
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#packages[@]} needed packages are installed; nothing to do"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "deps: installed ${#missing[@]} packages: ${missing[*]}"
