#!/usr/bin/env bash
# Checks that every C++ source and header follows .clang-format, without changing any:
#   scripts/check-format.sh          lists the files that drift and fails if there is one
#   scripts/check-format.sh --fix    reformats them in place
# It takes seconds, so it can run before any build and a formatting slip shows at once.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

# The files of the checkout, new ones included; a source tree without git: every C++ file
# outside build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
    while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done)
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C++ files found" >&2; exit 1; }

if [ "$fix" = 1 ]; then
  clang-format -i -- "${files[@]}"
  exit 0
fi

drift=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror -- "$f" 2>/dev/null || drift+=("$f")
done
if [ ${#drift[@]} -gt 0 ]; then
  echo "check-format: ${#drift[@]} of ${#files[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${drift[@]}" >&2
  echo "see the changes with: clang-format --dry-run FILE; apply them with: $0 --fix" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"

# Each header's first comment says whether its code is plain C++ or uses Qt: Qt when the
# header or its .cpp includes a Qt header, or a header of ours whose code uses Qt.
declare -A qt=()
for f in "${files[@]}"; do
  grep -q '^#include <Q' "$f" && qt[${f%.*}]=1
done
changed=1
while [ "$changed" = 1 ]; do
  changed=0
  for f in "${files[@]}"; do
    [ -n "${qt[${f%.*}]:-}" ] && continue
    while IFS= read -r inc; do
      for cand in "$inc" "$(dirname "$f")/$inc"; do
        if [ -n "${qt[${cand%.*}]:-}" ]; then
          qt[${f%.*}]=1
          changed=1
          break 2
        fi
      done
    done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$f")
  done
done
wrong=()
for f in "${files[@]}"; do
  case "$f" in *.h) ;; *) continue ;; esac
  want="Plain C++"
  [ -n "${qt[${f%.h}]:-}" ] && want="Uses Qt"
  first=$(grep -m1 '^//' "$f" || true)
  case "$first" in "// $want"*) ;; *) wrong+=("$f: should start \"// $want\"") ;; esac
done
if [ ${#wrong[@]} -gt 0 ]; then
  echo "check-format: ${#wrong[@]} headers do not say in their first comment what they are:" >&2
  printf '  %s\n' "${wrong[@]}" >&2
  exit 1
fi
echo "check-format: every header says whether it is plain C++ or uses Qt"
