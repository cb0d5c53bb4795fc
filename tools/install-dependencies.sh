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
# The Python module: Debian's interpreter with its headers, pybind11, NumPy and
# pytest for its tests.
packages+=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
