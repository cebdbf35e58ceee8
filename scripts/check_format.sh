#!/usr/bin/env bash
# usage: check_format.sh [BASE]
#
# Checks that the C and C++ sources are laid out as .clang-format says: all
# tracked sources, or with BASE (a commit) only those changed since it. No
# build is needed. Prints each file that differs and how to mend it.
#
#   --help  show this text
#
# Exit codes: 0 all laid out, 1 some file differs, 2 a bad command line.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
  -*) echo "check_format.sh: unknown option $1" >&2
      echo "usage: check_format.sh [BASE]" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "check_format.sh: unexpected argument $2" >&2
  echo "usage: check_format.sh [BASE]" >&2
  exit 2
fi

if ! command -v clang-format >/dev/null; then
  echo "check_format.sh: clang-format is not installed (scripts/deps.sh installs it)" >&2
  exit 2
fi

patterns=('*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hpp')
if [ $# -eq 1 ]; then
  if ! git rev-parse --verify --quiet "$1^{commit}" >/dev/null; then
    echo "check_format.sh: $1 is not a commit" >&2
    exit 2
  fi
  mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$1" -- "${patterns[@]}")
else
  mapfile -t files < <(git ls-files -- "${patterns[@]}")
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C or C++ source to check"
  exit 0
fi

# clang-format names each file that differs on standard error; one process
# per batch of files, as many batches as there are cores.
differing=$(printf '%s\0' "${files[@]}" \
  | xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u || true)
if [ -n "$differing" ]; then
  count=$(printf '%s\n' "$differing" | wc -l)
  echo "format: $count of ${#files[@]} files differ from .clang-format:"
  printf '  %s\n' $differing
  echo "format: mend with: clang-format -i <file>..."
  exit 1
fi
echo "format: all ${#files[@]} files laid out as .clang-format says"
