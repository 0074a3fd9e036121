#!/usr/bin/env bash
# Runs one fuzzer for a while:
#
#   bash fuzz/run.sh TARGET [SECONDS] [more libFuzzer flags...]
#
# TARGET is lookup, table_gen, walk_table or columns (libFuzzer), or calls (the Python
# functions under atheris, which $PYTHON must have). SECONDS defaults to 60.
# The first run configures and builds clang configurations in build/fuzz
# (DOMAINSUFFIX_FUZZ_BUILD names another directory). The working corpus grows
# in BUILD/work/TARGET from the committed seeds; a crashing input is left in
# BUILD/crashes/TARGET/. Once the fault is fixed, copy that input into
# fuzz/crashes/TARGET/ so that ctest replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: fuzz/run.sh lookup|table_gen|walk_table|columns|calls [SECONDS] [libFuzzer flags...]}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
build=${DOMAINSUFFIX_FUZZ_BUILD:-build/fuzz}
work="$build/work/${DOMAINSUFFIX_FUZZ_WORK:-$target}"
crashes="$build/crashes/$target"
mkdir -p "$work" "$crashes"

case "$target" in
lookup | table_gen | walk_table | columns)
    # Several fuzzers may start at once: one configures and builds at a time.
    exec 9> "$build/build.lock"
    flock 9
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DDOMAINSUFFIX_FUZZ=ON -DDOMAINSUFFIX_SANITIZE=ON -DDOMAINSUFFIX_PYTHON=OFF \
            -DDOMAINSUFFIX_WERROR=ON > "$build/configure.log" || { cat "$build/configure.log"; exit 1; }
    fi
    cmake --build "$build" --target "fuzz_$target" -j "$(nproc)" > "$build/build-$target.log" ||
        { cat "$build/build-$target.log"; exit 1; }
    flock -u 9
    exec 9>&-
    # Lists may be long; domains need not be.
    max_len=$([[ $target == table_gen ]] && echo 4096 || echo 2048)
    exec "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$crashes/" "$@" "$work" "fuzz/corpus/$target"
    ;;
calls)
    # The module built by clang with coverage (and UBSan) for libFuzzer, run
    # under the runtime that atheris ships. UBSan's function and vptr checks are
    # left out: that runtime lacks clang 14's handlers for them.
    python=${PYTHON:-python}
    module_build="$build/python-module"
    exec 9> "$build/build.lock"
    flock 9
    if [[ ! -f "$module_build/CMakeCache.txt" ]]; then
        cmake -S . -B "$module_build" -DCMAKE_CXX_COMPILER=clang++-14 \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$(command -v "$python")" \
            "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,undefined -fno-sanitize=function,vptr -fno-sanitize-recover=undefined" \
            > "$build/configure-python.log" || { cat "$build/configure-python.log"; exit 1; }
    fi
    cmake --build "$module_build" --target _lookup -j "$(nproc)" > "$build/build-calls.log" ||
        { cat "$build/build-calls.log"; exit 1; }
    flock -u 9
    exec 9>&-
    module=$(find "$module_build" -maxdepth 1 -name '_lookup*.so')
    runtime="$("$python" -c 'import atheris; print(atheris.path())')/ubsan_with_fuzzer.so"
    LD_PRELOAD="$runtime" DOMAINSUFFIX_LOOKUP_SO="$PWD/$module" exec "$python" \
        fuzz/python/fuzz_calls.py -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$@" "$work" fuzz/corpus/calls
    ;;
*)
    echo "fuzz/run.sh: unknown target '$target' (lookup, table_gen, walk_table, columns or calls)" >&2
    exit 2
    ;;
esac
