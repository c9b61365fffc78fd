#!/usr/bin/env bash
# Builds and runs the reentrancy soak (bench/ReentrancySoak.cpp): one session driven from many
# threads for the given time; with --model the model soak (bench/ModelSoak.cpp) instead, which checks
# every call against a model of the session. Under ThreadSanitizer by default, in build/bench-tsan;
# --optimised builds it in build/bench instead.
#
#     bash scripts/soak.sh [--optimised] [--model] [seconds=120] [threads=16] [seed]
#
# Exits non-zero on an unexpected error message, progress events out of order, a difference from the
# model, a ThreadSanitizer report, or stuck threads (the watchdog names them and stops the program).
set -euo pipefail
cd "$(dirname "$0")/.."

tree=tsan
soak=reentrancy
while [ "${1:-}" = "--optimised" ] || [ "${1:-}" = "--model" ]; do
  if [ "$1" = "--optimised" ]; then
    tree=optimised
  else
    soak=model
  fi
  shift
done
seconds="${1:-120}"

bash scripts/install-deps.sh
# The benchmarks' folder, where the soak lives, needs oneTBB at configure time.
if ! dpkg-query -W -f='${Status}' libtbb-dev 2>/dev/null | grep -q "install ok installed"; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  echo "installing: libtbb-dev"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libtbb-dev >/dev/null
fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

run=()
if [ "$tree" = tsan ]; then
  build=build/bench-tsan
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DHALVO_SANITIZE=thread -DHALVO_BUILD_BENCH=ON -DHALVO_BUILD_TESTS=OFF
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
  # The kernel's wide mmap randomisation breaks the ThreadSanitizer runtime of GCC 12: run without it.
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
  fi
else
  build=build/bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVO_BUILD_BENCH=ON -DHALVO_BUILD_TESTS=OFF
fi
cmake --build "$build" --target "halvo_${soak}_soak"

echo "== $soak soak ($tree, ${seconds} s)"
exec "${run[@]}" "$build/bench/halvo_${soak}_soak" "$seconds" "${@:2}"
