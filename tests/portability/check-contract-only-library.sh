#!/usr/bin/env bash
# The library compiled against the platform contract alone (QORPPR_CONTRACT_ONLY_LIBRARY: without
# the stand-in's additions of PlatformStandIn/include/) passes the library's own tests, so that the
# steps it takes on another platform are run, not only compiled. A build of its own, in the given
# folder, of the library, the stand-in and the library's tests.
set -euo pipefail
source_dir="$1"
build_dir="$2"
compiler="$3"
generator="$4"
tests=(payloads_test flattening_test read_file_test customization_test ecosystem_test
  transport_test adp_identificator_test)
cmake -S "$source_dir" -B "$build_dir" -G "$generator" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER="$compiler" -DQORPPR_CONTRACT_ONLY_LIBRARY=ON -DQORPPR_BUILD_TOOLS=OFF \
  -DQORPPR_WARNINGS_AS_ERRORS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build_dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target "${tests[@]}"

# The library's own sources saw the contract alone.
library_commands="$(grep -E '"command":.*WebServicesTools\.dir/' "$build_dir/compile_commands.json")"
if [ -z "$library_commands" ]; then
  echo "no compile command of the library in $build_dir/compile_commands.json"
  exit 1
fi
if grep -q 'PlatformStandIn/include' <<<"$library_commands"; then
  echo "the library was compiled with the stand-in's additions on its include path"
  exit 1
fi

status=0
for test in "${tests[@]}"; do
  if "$build_dir/tests/$test" --gtest_brief=1 --gtest_filter='-*Large.*'; then
    echo "ok   $test"
  else
    echo "FAIL $test"
    status=1
  fi
done
exit $status
