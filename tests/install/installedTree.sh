#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would:
# the installed commands and man pages, and the example project built
# against the installed CMake package.
#   installedTree.sh BUILD_DIR SOURCE_DIR CXX_COMPILER CXX_FLAGS GENERATOR
set -euo pipefail
build=$1 source=$2 compiler=$3 flags=$4 generator=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "installed tree: $*" >&2; exit 1; }
# near FILE PREFIX VALUE: the number after PREFIX on a line of FILE is VALUE
# to 1e-9.
near() {
  awk -v prefix="$2" -v value="$3" 'index($0, prefix) == 1 {
      d = substr($0, length(prefix) + 1) - value; found = d * d < 1e-18 }
    END { exit !found }' "$1" || fail "$1: expected $2 $3, got: $(cat "$1")"
}

for command in Vorlanix vorlanix-inspect vorlanix-hop vorlanix-hop-mpi; do
  [ -x "$prefix/bin/$command" ] || continue
  [ -f "$prefix/share/man/man1/$command.1" ] || fail "no man page $command.1"
done
[ -x "$prefix/bin/vorlanix-hop" ] || fail "no vorlanix-hop"
[ -f "$prefix/share/man/man1/vorlanix-inspect.1" ] || fail "no man page vorlanix-inspect.1"
[ -f "$prefix/share/doc/vorlanix/README.md" ] || fail "no README in share/doc/vorlanix"

# The installed commands, from a directory of their own.
mkdir "$work/run" && cd "$work/run"
status=0
"$prefix/bin/Vorlanix" 12 H >report.txt || status=$?
[ "$status" -eq 1 ] || fail "Vorlanix 12 H ended with status $status"
near report.txt " Object:" 39
"$prefix/bin/vorlanix-inspect" S2H-12.opt.prr >inspect.txt || fail "vorlanix-inspect failed"
grep -q '^points: 12$' inspect.txt || fail "unexpected inspection: $(cat inspect.txt)"
"$prefix/bin/vorlanix-hop" 12 C --out c12.txt >hop.txt || fail "vorlanix-hop 12 C failed"
near hop.txt "energy:" 49.165253058

# The Python module, where it was built, with the one step the README names.
# A sanitizer build's module loads only with the sanitizer's runtime
# preloaded, as the module's own tests do; here it is left out.
for package in "$prefix"/lib/python3*/dist-packages; do
  [[ "$flags" != *-fsanitize* ]] || break
  [ -d "$package/vorlanix" ] || continue
  PYTHONPATH=$package /usr/bin/python3 -c \
    'import vorlanix; print("energy:", vorlanix.energy(vorlanix.start("L", 12, 1, 0), "H"))' \
    >python.txt || fail "the installed Python module does not import"
  near python.txt "energy:" 39
done

# Another project that finds the package and links Vorlanix::core.
cmake -S "$source/examples/energy" -B "$work/example" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/example" >/dev/null
"$work/example/icosahedronEnergy" >example.txt
near example.txt "H energy (sum of 1/d^2):" 39
near example.txt "C energy (sum of 1/d):" 49.165253058
echo "installed tree: commands, man pages and the example project work"
