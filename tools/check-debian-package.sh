#!/usr/bin/env bash
# Builds the Debian packages from a build folder, checks that the commands
# and man pages are in them, installs them with apt-get as a user would,
# runs the commands (and the Python module) from the system's paths and
# removes the packages again.
#   tools/check-debian-package.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
# Debian's packages install under /usr, with its library and Python folders.
cmake -S "$(dirname "$0")/.." -B "$build" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" >/dev/null
cd "$build"
rm -f vorlanix*_*.deb python3-vorlanix_*.deb
cpack -G DEB >/dev/null
commands=$(ls vorlanix_*.deb)
development=$(ls vorlanix-dev_*.deb)
mpi=$(ls vorlanix-mpi_*.deb 2>/dev/null || true)
python=$(ls python3-vorlanix_*.deb 2>/dev/null || true)

fail() { echo "debian package: $*" >&2; exit 1; }
contents=$(dpkg-deb -c "$commands" | awk '{ print $6 }')
echo "$commands:"
echo "$contents" | grep -v '/$' | sed 's/^/  /'
echo "  Depends: $(dpkg-deb -f "$commands" Depends)"
for file in ./usr/bin/Vorlanix ./usr/bin/vorlanix-inspect \
            ./usr/share/man/man1/Vorlanix.1 ./usr/share/man/man1/vorlanix-inspect.1; do
  grep -qx -- "$file" <<<"$contents" || fail "$commands lacks $file"
done
# Each command in its package, with its man page: vorlanix-hop-mpi in
# vorlanix-mpi, so that vorlanix needs no MPI library.
for command in vorlanix-hop vorlanix-hop-mpi vorlanix-db; do
  if [ -n "$(find . -maxdepth 2 -type f -name "$command" -perm -u+x)" ]; then
    package=$commands
    [ "$command" != vorlanix-hop-mpi ] || package=$mpi
    [ -n "$package" ] || fail "no package holds $command"
    files=$(dpkg-deb -c "$package" | awk '{ print $6 }')
    grep -qx -- "./usr/bin/$command" <<<"$files" || fail "$package lacks $command"
    grep -qx -- "./usr/share/man/man1/$command.1" <<<"$files" || fail "$package lacks $command.1"
  fi
done
! grep -qx -- ./usr/bin/vorlanix-hop-mpi <<<"$contents" || fail "$commands holds vorlanix-hop-mpi"
! grep -q mpi <<<"$(dpkg-deb -f "$commands" Depends)" || fail "$commands depends on MPI"
# A copyright file in each package, naming the licence.
for package in $commands $development $mpi $python; do
  name=$(dpkg-deb -f "$package" Package)
  copyright=$(dpkg-deb --fsys-tarfile "$package" | tar -xO "./usr/share/doc/$name/copyright") ||
    fail "$package lacks its copyright file"
  grep -q '^License: BSD-3-Clause$' <<<"$copyright" || fail "$package's copyright names no licence"
done
dpkg-deb -c "$development" | awk '{ print $6 }' | grep -q 'VorlanixConfig.cmake$' ||
  fail "$development lacks the CMake package"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=("./$commands" "./$development")
[ -z "$mpi" ] || packages+=("./$mpi")
[ -z "$python" ] || packages+=("./$python")
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
  "${packages[@]}" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y vorlanix vorlanix-dev \
  $([ -z "$mpi" ] || echo vorlanix-mpi) $([ -z "$python" ] || echo python3-vorlanix) >/dev/null' EXIT
work=$(mktemp -d)
(
  cd "$work"
  status=0
  Vorlanix 12 H >report.txt || status=$?
  [ "$status" -eq 1 ] || fail "installed Vorlanix 12 H ended with status $status"
  vorlanix-inspect S2H-12.opt.prr | grep -q '^points: 12$' || fail "installed vorlanix-inspect failed"
  man -w Vorlanix >/dev/null || fail "man Vorlanix finds no page"
  if [ -n "$python" ]; then
    # From any directory, with no PYTHONPATH: Debian's python3 finds it.
    env -u PYTHONPATH /usr/bin/python3 -c \
      'import vorlanix; print(vorlanix.energy(vorlanix.start("L", 12, 1, 0), "H"))' >energy.txt ||
      fail "the installed Python module does not import"
    awk '{ d = $1 - 39; exit !(d * d < 1e-18) }' energy.txt ||
      fail "the installed Python module gave $(cat energy.txt)"
  fi
)
rm -rf "$work"
echo "debian package: $commands $development $mpi $python install and run"
