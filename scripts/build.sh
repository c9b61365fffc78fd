#!/usr/bin/env bash
# Builds libHalvoCore.so and the example library libHalvoCoreExample.so, installs them with their
# headers, module descriptions and CMake package (PREFIX, default /usr/local), then builds the example
# host against the installed package and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Let ccache share results between clones of the project (paths are hashed relative to it).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
prefix="${PREFIX:-/usr/local}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build/release --target HalvoCore HalvoCoreExample
cmake --install build/release
if [ -x "$(command -v ldconfig)" ] && [ "$(id -u)" -eq 0 ]; then
  ldconfig
fi

if [ -f examples/host/CMakeLists.txt ]; then
  # Configured afresh, so that it finds the package just installed, whatever PREFIX was before.
  rm -rf build/example-host
  cmake -S examples/host -B build/example-host -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
  cmake --build build/example-host
  # Run in its build folder, where it leaves the session file it saved (it prints the path).
  (cd build/example-host && ./halvo-example-host)
fi
