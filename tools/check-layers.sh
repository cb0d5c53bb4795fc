#!/usr/bin/env bash
# Fails on an include that runs the wrong way between the layers of the
# library, which the compiler cannot see: every folder is on one include
# root. Each layer may include itself and the layers its line names, the
# same arrows as the targets' links in CMakeLists.txt.
#   tools/check-layers.sh [SOURCE_DIR]   (default: the tree this script is in)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The layer of a file, by the longest matching path prefix. A new folder of
# the program gets a line here (and its target the matching links).
layerOf() {
  case $1 in
    common/*) echo common ;;
    cli/*) echo cli ;;
    threads/*) echo threads ;;
    pointfiles/*) echo pointfiles ;;
    optim/* | linesearch/* | sphere/*) echo exact ;;
    cartesian/*) echo unitvector ;;
    search/*) echo search ;;
    inspect/command.* | inspect/main.cpp) echo inspect-command ;;
    inspect/*) echo inspection ;;
    store/*) echo store ;;
    db/*) echo db-command ;;
    directions/*) echo directions ;;
    directionsCommand/*) echo directions-command ;;
    driver/*) echo exact-command ;;
    hop/*) echo hop-command ;;
    mpi/*) echo mpi-command ;;
    python/*) echo python ;;
    *) echo unknown ;;
  esac
}

# What each layer may include besides itself.
declare -A allowed=(
  [common]=""
  [pointfiles]="common"
  [threads]="common"
  # The reading of command lines by CLI11, for the commands.
  [cli]="common"
  # The exact engine's configuration files are the point files' angle pairs.
  [exact]="common threads pointfiles"
  [unitvector]="common threads pointfiles"
  # The icosahedral lattices of the exact layer seed the search's walkers.
  [search]="common threads pointfiles exact unitvector"
  [inspection]="common threads pointfiles exact unitvector"
  [directions]="common threads pointfiles unitvector search"
  [store]="common threads pointfiles exact unitvector search inspection"
  [db-command]="common threads pointfiles exact unitvector search inspection store cli"
  [exact-command]="common threads pointfiles exact cli"
  [hop-command]="common threads pointfiles exact unitvector search inspection store cli"
  [inspect-command]="common threads pointfiles exact unitvector inspection cli"
  [directions-command]="common threads pointfiles exact unitvector search inspection directions cli"
  # vorlanix-hop-mpi is vorlanix-hop's run over ranks.
  [mpi-command]="common threads pointfiles exact unitvector search inspection store hop-command cli"
  # The module's exact starts read their words as the exact command does.
  [python]="common threads pointfiles exact unitvector search inspection store directions exact-command"
)

status=0
while IFS= read -r file; do
  from=$(layerOf "$file")
  if [ "$from" = unknown ]; then
    echo "check-layers: $file is in no layer: give its folder a line in tools/check-layers.sh" >&2
    status=1
    continue
  fi
  while IFS=: read -r line header; do
    # Headers of no folder of ours: the generated version header, libraries.
    [[ $header == */* ]] || continue
    to=$(layerOf "$header")
    [ "$to" != unknown ] || continue
    [ "$to" = "$from" ] && continue
    [[ " ${allowed[$from]} " == *" $to "* ]] && continue
    echo "check-layers: $file:$line: $from includes $header of $to, which it must not" >&2
    status=1
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(find . -path ./.git -prune -o -path './build*' -prune -o -name node_modules -prune -o \
           \( -path ./tests -o -path ./bench -o -path ./fuzz -o -path ./examples \) -prune -o \
           -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print | sed 's|^\./||' | sort)
[ "$status" -eq 0 ] && echo "check-layers: every include runs downwards"
exit "$status"
