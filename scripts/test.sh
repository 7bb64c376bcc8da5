#!/usr/bin/env bash
# Builds Tarnel and runs every test: the checks of the sources (clang-format,
# ESLint, Prettier), the host's unit tests (CTest), the page's unit tests
# (Node), the page in Chromium, the real host under a virtual display
# through WebKitWebDriver, and the release build as users get it, started to
# its first screen.
#
# Stages that need nothing of one another run side by side: the checks, the
# page with its tests (they need only the built page, not the host), and
# the host's builds with the tests of each. Each stage writes to a log of
# its own under build/test-logs; the run ends with each stage's time, the
# whole log of every stage that failed, and fails naming those stages.
set -euo pipefail
cd "$(dirname "$0")/.."

CORES=$(nproc)
# Chromium files spend part of their time waiting on the browser, so two run
# side by side even on two cores.
BROWSER_FILES=$((CORES / 2 > 2 ? CORES / 2 : 2))
LOGS=build/test-logs
rm -rf "$LOGS"
mkdir -p "$LOGS"

export TARNEL_PAGE_DIR="$PWD/build/test/page"
export TARNEL_HOST_BIN="$PWD/build/test/tarnel"

# stage NAME COMMAND...: runs COMMAND with its output in NAME's log, and
# keeps its exit status and times for the summary.
stage() {
  local name=$1
  shift
  local start=$EPOCHREALTIME rc=0
  echo "== $name: started"
  "$@" >"$LOGS/$name.log" 2>&1 </dev/null || rc=$?
  echo "$rc $start $EPOCHREALTIME" >"$LOGS/$name.status"
  if [ "$rc" -eq 0 ]; then
    echo "== $name: passed"
  else
    echo "== $name: FAILED (exit $rc; its output follows at the end, and is in $LOGS/$name.log)"
  fi
  return "$rc"
}

# Everything needs what the setup installs.
if ! stage setup bash scripts/setup.sh; then
  cat "$LOGS/setup.log"
  exit 1
fi

cxx_format() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t cxx < <(git ls-files 'host/*.cpp' 'host/*.hpp' 'relay/*.cpp' 'relay/*.hpp')
  else
    mapfile -t cxx < <(find host relay -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
  fi
  # Many files to each clang-format, a few of them at once.
  local report rc=0
  report=$(printf '%s\0' "${cxx[@]}" | xargs -0 -n 32 -P "$CORES" clang-format --dry-run --Werror 2>&1) || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u >"$LOGS/unformatted"
    if [ -s "$LOGS/unformatted" ]; then
      echo "not formatted by clang-format (clang-format -i FILE formats one):"
      sed 's/^/  /' "$LOGS/unformatted"
    else
      echo "$report"
    fi
    return 1
  fi
  echo "${#cxx[@]} C++ files formatted"
}

prettier_check() {
  if ! node_modules/.bin/prettier --check --log-level warn "src/**/*.js"; then
    echo "not formatted by Prettier (node_modules/.bin/prettier --write FILE formats one)"
    return 1
  fi
}

# A stage's commands run where a failure does not end the script, hence
# the &&.
test_build() {
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTARNEL_TEST_BUILD=ON &&
    cmake --build build/test -j"$CORES"
}

# The release build as scripts/run.sh builds it for users.
release_build() {
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARNEL_TEST_BUILD=OFF \
    -DTARNEL_BUILD_RELAY=OFF &&
    cmake --build build/release -j"$CORES"
}

# The page's unit files that start the test build's sync relay run once it
# is built; the others need only the page.
uses_relay='helpers/relay\.mjs'
for h in $(grep -l "from './relay.mjs'" tests/helpers/*.mjs || true); do
  uses_relay+="|helpers/$(basename "$h" .mjs)\.mjs"
done
mapfile -t RELAY_UNITS < <(grep -l -E "$uses_relay" tests/unit/*.test.mjs || true)
mapfile -t PAGE_UNITS < <(grep -L -E "$uses_relay" tests/unit/*.test.mjs)

# The checks of the sources.
stage cxx-format cxx_format &
stage lint node_modules/.bin/eslint src &
stage prettier prettier_check &

# The page, its unit tests and the page in Chromium. The host's build makes
# the same page in the same folder, writing only what differs, so the
# tests read a page that stays as it is.
(
  stage page-build node scripts/build-page.mjs --out build/test/page --test-modules || exit 1
  rc=0
  stage page-unit node --test --test-concurrency="$CORES" "${PAGE_UNITS[@]}" || rc=1
  stage page-chromium node --test --test-concurrency="$BROWSER_FILES" tests/browser/ || rc=1
  exit $rc
) &

# The test build, its unit tests, the page's tests of the relay and the
# real host; then the release build and its start.
(
  stage test-build test_build || exit 1
  rc=0
  if [ ${#RELAY_UNITS[@]} -gt 0 ]; then
    stage relay-unit node --test --test-concurrency="$CORES" "${RELAY_UNITS[@]}" &
  else
    stage relay-unit true &
  fi
  relay_pid=$!
  stage host-ctest ctest --test-dir build/test --output-on-failure -j"$CORES" &
  ctest_pid=$!
  stage host-e2e xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 tests/e2e/ &
  e2e_pid=$!
  if stage release-build release_build; then
    stage release-start node --test tests/release/ || rc=1
  else
    rc=1
  fi
  wait "$relay_pid" || rc=1
  wait "$ctest_pid" || rc=1
  wait "$e2e_pid" || rc=1
  exit $rc
) &

wait

# ---- the summary
STAGES=(setup cxx-format lint prettier page-build page-unit page-chromium test-build relay-unit host-ctest host-e2e
  release-build release-start)
failed=()
passed=0
fails=0
echo
echo "== stages"
printf '  %-15s %-8s %9s\n' stage result seconds
for s in "${STAGES[@]}"; do
  if [ -f "$LOGS/$s.status" ]; then
    read -r rc start end <"$LOGS/$s.status"
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
    if [ "$rc" -eq 0 ]; then result=passed; else result=FAILED; failed+=("$s"); fi
  else
    result="not run"
    secs=-
    failed+=("$s")
  fi
  printf '  %-15s %-8s %9s\n' "$s" "$result" "$secs"
  # The tests each stage ran, from its runner's closing lines.
  if [ -f "$LOGS/$s.log" ]; then
    p=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$LOGS/$s.log" | tail -1)
    f=$(sed -n 's/^# fail \([0-9]*\)$/\1/p' "$LOGS/$s.log" | tail -1)
    c=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$LOGS/$s.log" | tail -1)
    if [ -n "$c" ]; then
      read -r cf ct <<<"$c"
      p=$((ct - cf))
      f=$cf
    fi
    passed=$((passed + ${p:-0}))
    fails=$((fails + ${f:-0}))
  fi
done
printf '  %-15s %-8s %9s\n' whole '' "$SECONDS"

for s in "${failed[@]}"; do
  [ -f "$LOGS/$s.log" ] || continue
  echo
  echo "== the output of $s ($LOGS/$s.log)"
  cat "$LOGS/$s.log"
done

echo
echo "tests: $passed passed, $fails failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed or not run: ${failed[*]}"
  exit 1
fi
