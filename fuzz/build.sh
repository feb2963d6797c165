#!/bin/sh
# Builds the libFuzzer targets with clang in a build folder of their own (see README.md): the
# project's own CMake build, so the targets link the same libraries the program does.
# Usage: fuzz/build.sh [BUILD_DIR]   (default: ../build-fuzz beside the source tree)
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$(dirname "$root")/build-fuzz}
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DSTELVANE2_BUILD_FUZZ=ON -DSTELVANE2_BUILD_TESTS=OFF -DSTELVANE2_BUILD_BENCH=OFF
cmake --build "$out" --target ifclib-fuzz-open ifclib-fuzz-geometry
echo "built $out/fuzz/ifclib-fuzz-open and $out/fuzz/ifclib-fuzz-geometry"
