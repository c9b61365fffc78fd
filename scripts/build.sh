#!/usr/bin/env bash
# Builds libHalvoCore.so, installs it with its headers and CMake package (PREFIX, default /usr/local),
# then builds and runs the example host against the installed package when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Let ccache share results between clones of the project (paths are hashed relative to it).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
prefix="${PREFIX:-/usr/local}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build/release --target HalvoCore
cmake --install build/release
if [ -x "$(command -v ldconfig)" ] && [ "$(id -u)" -eq 0 ]; then
  ldconfig
fi

if [ -f examples/host/CMakeLists.txt ]; then
  cmake -S examples/host -B build/example-host -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
  cmake --build build/example-host
  build/example-host/halvo-example-host
fi
