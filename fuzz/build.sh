#!/bin/sh
# Builds the fuzzer without CMake (see README.md). Usage: fuzz/build.sh OUTPUT_BINARY
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-fuzz-open}
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$root" \
  "$here/fuzz_open.cpp" \
  "$root"/ifclib/step/*.cpp "$root"/ifclib/model/*.cpp \
  "$root"/ifclib/schema/schema.cpp "$root"/ifclib/schema/generated/*.cpp \
  "$root"/base/numtext.cpp "$root"/base/joining_threads.cpp \
  -o "$out" -lpthread
