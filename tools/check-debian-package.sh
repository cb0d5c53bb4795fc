#!/usr/bin/env bash
# Builds the Debian packages from a configured build folder, checks that the
# commands and man pages are in them, installs them with apt-get as a user
# would, runs the commands from the PATH and removes the packages again.
#   tools/check-debian-package.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
cd "$build"
rm -f vorlanix*_*.deb
cpack -G DEB >/dev/null
commands=$(ls vorlanix_*.deb)
development=$(ls vorlanix-dev_*.deb)

fail() { echo "debian package: $*" >&2; exit 1; }
contents=$(dpkg-deb -c "$commands" | awk '{ print $6 }')
echo "$commands:"
echo "$contents" | grep -v '/$' | sed 's/^/  /'
echo "  Depends: $(dpkg-deb -f "$commands" Depends)"
for file in ./usr/bin/Vorlanix ./usr/bin/vorlanix-inspect \
            ./usr/share/man/man1/Vorlanix.1 ./usr/share/man/man1/vorlanix-inspect.1; do
  grep -qx -- "$file" <<<"$contents" || fail "$commands lacks $file"
done
for command in vorlanix-hop vorlanix-hop-mpi; do
  if [ -n "$(find . -maxdepth 2 -type f -name "$command" -perm -u+x)" ]; then
    grep -qx -- "./usr/bin/$command" <<<"$contents" || fail "$commands lacks $command"
    grep -qx -- "./usr/share/man/man1/$command.1" <<<"$contents" || fail "$commands lacks $command.1"
  fi
done
dpkg-deb -c "$development" | awk '{ print $6 }' | grep -q 'VorlanixConfig.cmake$' ||
  fail "$development lacks the CMake package"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
  "./$commands" "./$development" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y vorlanix vorlanix-dev >/dev/null' EXIT
work=$(mktemp -d)
(
  cd "$work"
  status=0
  Vorlanix 12 H >report.txt || status=$?
  [ "$status" -eq 1 ] || fail "installed Vorlanix 12 H ended with status $status"
  vorlanix-inspect S2H-12.opt.prr | grep -q '^points: 12$' || fail "installed vorlanix-inspect failed"
  man -w Vorlanix >/dev/null || fail "man Vorlanix finds no page"
)
rm -rf "$work"
echo "debian package: $commands and $development install and run"
