#!/usr/bin/env bash
# The reliability suite, after tests/run_all.sh:
#   1. the C++ tests and the fuzz replays built with AddressSanitizer and
#      UndefinedBehaviorSanitizer, with LeakSanitizer on;
#   2. the Python tests against the module built the same way, installed into
#      a scratch virtual environment, with the sanitizer runtime preloaded;
#   3. the five fuzzers side by side for FUZZ_SECONDS (under a minute in all),
#      then what the Python fuzzer found replayed against the sanitizer build;
#   4. the leak script's bounded mode against the normally built module that
#      run_all.sh installed (the sanitizer's quarantine would hide a flat heap).
# Needs clang-14 and libclang-rt-14-dev (the fuzzers) besides what run_all.sh needs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${DOMAINSUFFIX_SANITIZE_BUILD:-build/sanitize}
fuzz_seconds=${FUZZ_SECONDS:-55}
jobs=$(nproc)
python=${PYTHON:-python}

# Every sanitizer report is fatal.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== C++ tests under ASan, UBSan and LSan ($build)"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDOMAINSUFFIX_BUILD_TESTS=ON \
    -DDOMAINSUFFIX_WERROR=ON -DDOMAINSUFFIX_SANITIZE=ON > "$build/configure.log" ||
    { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
# allocator_may_return_null: the tests that exhaust memory on purpose see
# malloc fail, as they would without ASan. PYTHONMALLOC=malloc for the tests
# that embed the interpreter: LeakSanitizer does not look inside CPython's own
# arenas, so objects referenced only from there would look leaked.
PYTHONMALLOC=malloc ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
    ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "== Python tests against the sanitizer build"
venv=$(mktemp -d /tmp/domainsuffix-sanitize.XXXXXX)
trap 'rm -rf "$venv"' EXIT
# Outside the tree, as an installed wheel must be; the test dependencies come
# from the interpreter's own site-packages.
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install -q atheris
"$venv/bin/python" -m pip install -q -C cmake.define.DOMAINSUFFIX_SANITIZE=ON \
    -C cmake.build-type=RelWithDebInfo -C build-dir="$build-wheel" .
# The interpreter is not instrumented: the runtime must be loaded first, and
# CPython's own allocator bypassed so that ASan sees every object. CPython
# frees little at exit, so leak checking stays with the C++ tests and the
# leak script.
asan_runtime=$(gcc -print-file-name=libasan.so)
# libstdc++ loaded with it: ASan binds its throw interceptor when it starts, and
# C++ libraries that tests load later (DuckDB, matplotlib) would abort on their
# first exception without it.
cxx_runtime=$(g++ -print-file-name=libstdc++.so.6)
sanitized() {
    LD_PRELOAD="$asan_runtime:$cxx_runtime" PYTHONMALLOC=malloc \
        ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 "$@"
}
# Spark's tests stay with run_all.sh: the JVM they start would inherit the
# preloaded sanitizer runtime, and its Python workers this build.
# Spread over the cores by test file (pytest-xdist): the sanitizer makes
# every test several times slower. The interpreter's own site-packages may
# hold pytest-benchmark, which warns wherever xdist is loaded (an error here),
# also in the pytest that a test starts itself; no test uses it.
PYTEST_ADDOPTS="-p no:benchmark" sanitized "$venv/bin/python" -m pytest -q -p no:cacheprovider \
    -n "$jobs" --dist loadfile --ignore=tests/python/test_spark.py

echo "== fuzzers, ${fuzz_seconds} s each, side by side"
# atheris brings its own libFuzzer, which gcc's ASan runtime would displace:
# the Python functions are fuzzed against a clang build of the module with
# coverage and UBSan, and everything found is then replayed against the ASan
# build.
"$python" -m pip install -q --root-user-action=ignore atheris
fuzz_logs="$build/fuzz-logs"
mkdir -p "$fuzz_logs"
declare -A fuzzing
# The lookup fuzzer also runs on the older CPU paths of the preparation
# (DOMAINSUFFIX_CPU_PATH), each from the same seeds in a corpus of its own.
runs=(lookup table_gen walk_table columns calls lookup.baseline lookup.x86-64-v2 lookup.x86-64-v3)
for run in "${runs[@]}"; do
    target=${run%%.*}
    path=${run#"$target"}
    DOMAINSUFFIX_CPU_PATH=${path#.} DOMAINSUFFIX_FUZZ_WORK=${path:+"$run"} PYTHON="$python" \
        bash fuzz/run.sh "$target" "$fuzz_seconds" > "$fuzz_logs/$run.log" 2>&1 &
    fuzzing[$run]=$!
done
fuzz_failed=0
for target in "${runs[@]}"; do
    if wait "${fuzzing[$target]}"; then
        echo "fuzz_$target: $(grep -h '^Done' "$fuzz_logs/$target.log")"
    else
        fuzz_failed=1
        echo "fuzz_$target FAILED:"
        tail -n 80 "$fuzz_logs/$target.log"
    fi
done
((fuzz_failed == 0))
sanitized "$venv/bin/python" fuzz/python/fuzz_calls.py -runs=0 \
    "${DOMAINSUFFIX_FUZZ_BUILD:-build/fuzz}/work/calls" fuzz/corpus/calls

echo "== leak check"
unset UBSAN_OPTIONS
"$python" tests/reliability/leaks.py --ci
