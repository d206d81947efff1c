#!/usr/bin/env bash
# Builds Varnel and its tests twice more, under AddressSanitizer with UndefinedBehaviorSanitizer and
# under ThreadSanitizer, each in its own build folder, and runs the whole CTest suite in each. A
# report in Varnel's code fails the run; the suppression files name the library-only reports.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
supp="$PWD/tests/sanitizers"
only=${1:-all}

suite() {
  local name=$1 flags=$2
  cmake -S . -B "build-$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_BUILD_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" >/dev/null
  cmake --build "build-$name" -j"$(nproc)"
  ctest --test-dir "build-$name" --output-on-failure -j"$(nproc)" --timeout 900
}

if [ "$only" = all ] || [ "$only" = asan ]; then
  # intercept_tls_get_addr=0: LeakSanitizer's view of the thread storage of modules loaded with
  # dlopen (varnel-cli loads its runner so) is read from __tls_get_addr calls, and on Debian 12's
  # glibc it now and then takes a range that is no memory at all; its tracer then crashes at exit
  # ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal error"). The static and
  # main thread storage are still scanned.
  export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=1:verify_asan_link_order=0:strict_string_checks=1:intercept_tls_get_addr=0"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
  suite asan "-fsanitize=address,undefined -fno-sanitize-recover=all"
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
fi
if [ "$only" = all ] || [ "$only" = tsan ]; then
  export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
  suite tsan "-fsanitize=thread"
fi
echo "sanitizers: no report"
