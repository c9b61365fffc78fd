#!/usr/bin/env bash
# Runs the whole test suite: an optimised build with a 60 s reentrancy soak, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the tests labelled "concurrency" under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Let ccache share results between clones of the project (paths are hashed relative to it).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
jobs=$(nproc)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

echo "== optimised build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300

echo "== reentrancy soak (optimised, 60 s)"
# Every road over two sessions from 16 threads; fails on an unexpected message, stuck threads or a
# session's progress reports out of order.
build/release/halvo_reentrancy_soak 60 16
# Every call checked against a model of the session (stops rolled back, undo all, redo all, save and load).
build/release/halvo_model_soak 45 16

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DHALVO_SANITIZE=address,undefined
cmake --build build/asan
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

echo "== ThreadSanitizer (concurrency tests)"
# The kernel's wide mmap randomisation breaks the ThreadSanitizer runtime of GCC 12: run without it.
norandom=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
  norandom="setarch $(uname -m) -R"
fi
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DHALVO_SANITIZE=thread -DHALVO_CONCURRENCY_ONLY=ON
cmake --build build/tsan --target concurrency_tests
$norandom ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600 -L concurrency
