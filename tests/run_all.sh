#!/usr/bin/env bash
# Every test of the project: the C++ tests (GoogleTest, through ctest) against a
# build with warnings as errors and assertions live, then the Python tests
# (pytest and stubtest) against the package installed from this tree.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${DOMAINSUFFIX_TEST_BUILD:-build/tests}
jobs=$(nproc)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDOMAINSUFFIX_BUILD_TESTS=ON \
    -DDOMAINSUFFIX_WERROR=ON ${DOMAINSUFFIX_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

python -m pip install -q ".[test]"
python -m pytest -q
python -m mypy.stubtest domainsuffix._lookup domainsuffix._extras domainsuffix._columns
