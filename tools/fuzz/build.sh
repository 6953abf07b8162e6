#!/bin/sh
# Builds the compiler's fuzz target with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer. Usage: tools/fuzz/build.sh [output]
# Run: ./program_compiler_fuzz -max_total_time=600 -dict=tools/fuzz/programs.dict tools/fuzz/corpus
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-program_compiler_fuzz}
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/tools/fuzz/program_compiler_fuzz.cpp" \
  "$root"/src/platform/program_compiler/*.cpp \
  "$root/src/platform/formats.cpp" \
  "$root/src/platform/program.cpp" \
  "$root/src/platform/options.cpp" \
  -o "$out"
