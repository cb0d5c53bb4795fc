#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if any is
# missing. Extra package names may be given as arguments.
set -euo pipefail

# pandoc turns the man pages into roff; dpkg-dev (dpkg-shlibdeps) and file
# let CPack find the Debian package's dependencies.
packages=(g++ cmake ninja-build libgtest-dev libqhull-dev pandoc dpkg-dev file liblbfgs-dev libcli11-dev "$@")
# OpenMPI, for vorlanix-hop-mpi and its tests.
packages+=(openmpi-bin libopenmpi-dev)
# nlohmann-json, for the JSON summary of vorlanix-inspect.
packages+=(nlohmann-json3-dev)
# Eigen, for the sparse factorisation of the relaxation's preconditioner.
packages+=(libeigen3-dev)
# SQLite, for the store of minima; pymatgen, the independent point-group
# analyser of the Python tests.
packages+=(libsqlite3-dev python3-pymatgen)
# The Python module: Debian's interpreter with its headers, pybind11, NumPy and
# pytest for its tests.
packages+=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest)
# The browser tests of vorlanix-inspect's 3-D page: headless Chromium driven
# by Selenium through ChromeDriver.
packages+=(chromium chromium-driver python3-selenium)
# The page's script is bundled from npm packages (below), with the npm on the
# PATH; Debian's nodejs and npm only where there is none, since they conflict
# with a Node.js installed otherwise.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
# pip install . of the Python module (setuptools driving CMake, into a venv),
# its progress bars (tqdm) and the worked example's figures (matplotlib).
packages+=(python3-pip python3-venv python3-setuptools python3-wheel python3-tqdm python3-matplotlib)
# ASE, an independent reader and writer of (extended) XYZ files for the tests
# of point files.
packages+=(python3-ase)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# three.js and esbuild at the versions that inspect/viewer/package-lock.json
# pins, into inspect/viewer/node_modules, unless they are there already. A
# failure here fails nothing: the build then goes on without the 3-D page,
# and vorlanix-inspect --html says why.
viewer="$(cd "$(dirname "$0")/../inspect/viewer" && pwd)"
if [ ! "$viewer/node_modules/.package-lock.json" -nt "$viewer/package-lock.json" ]; then
  if ! (cd "$viewer" && npm ci --no-audit --no-fund --loglevel=error); then
    echo "install-dependencies.sh: npm could not install three.js and esbuild;" \
      "vorlanix-inspect will be built without --html" >&2
  fi
fi
