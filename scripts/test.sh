#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  - the main Release build: unit tests, end-to-end tests through JUCE's VST3 hosting, Ardour's scan,
#    the Debian package (built, inspected and, as root, installed and removed again);
#  - a small ThreadSanitizer build of the JUCE-free concurrent code and its tests;
#  - a small AddressSanitizer/UBSan build of the saved-state reader and its mutation tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests

jobs="$(nproc)"

# A warning in our own code fails the build; JUCE's sources are compiled without our warning flags.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUZO_WARNINGS_AS_ERRORS=ON
cmake --build build --parallel "$jobs"

# Only the code that crosses threads needs ThreadSanitizer.
tsan_tests=(ruzo_store_tests ruzo_metering_tests ruzo_spectrum_reading_tests ruzo_wrapper_tests)
cmake -S . -B build-tsan -G Ninja -DRUZO_PLAIN_ONLY=ON -DRUZO_SANITIZE=thread
cmake --build build-tsan --parallel "$jobs" --target "${tsan_tests[@]}"

echo "== ThreadSanitizer build =="
for test in "${tsan_tests[@]}"; do
    TSAN_OPTIONS="halt_on_error=1" "./build-tsan/$test"
done

# ---------------------------------------------------------------------------------------------
# The saved-state reader under AddressSanitizer and UndefinedBehaviorSanitizer: only the parameter
# and state code with the JUCE modules it needs, everything instrumented, JUCE's XML parser
# included. Runs the reader's rules, the hostile documents and the 100 000 mutated blobs.
cmake -S tests/fuzz -B build-asan-state -G Ninja
cmake --build build-asan-state --parallel "$jobs" --target ruzo_state_asan_tests

echo "== AddressSanitizer and UndefinedBehaviorSanitizer state build =="
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ./build-asan-state/ruzo_state_asan_tests

# Last, so that its summary closes the output.
echo "== Release build =="
# One test at a time: on two busy cores, two at once took longer (the display tests wait on their
# X servers, which share the same cores) and stretched the window-manager test past its waits.
# `ctest --parallel N` is safe on a quieter machine: the package and window-manager tests run alone.
(cd build && ctest --output-on-failure)
