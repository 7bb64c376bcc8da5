#!/usr/bin/env bash
# Builds the test build of Tarnel and runs every test: the host's unit tests
# (CTest), the page's unit tests (Node), the page in Chromium, and the real
# host under a virtual display through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

echo "== C++ formatting (clang-format, .clang-format)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t cxx < <(git ls-files 'host/*.cpp' 'host/*.hpp' 'relay/*.cpp' 'relay/*.hpp')
else
  mapfile -t cxx < <(find host relay -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
fi
unformatted=()
for f in "${cxx[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "not formatted by clang-format (clang-format -i FILE formats one):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "${#cxx[@]} C++ files formatted"

echo "== the page's lint (ESLint, eslint.config.js)"
node_modules/.bin/eslint src

echo "== the page's formatting (Prettier, .prettierrc.json)"
if ! node_modules/.bin/prettier --check --log-level warn "src/**/*.js"; then
  echo "not formatted by Prettier (node_modules/.bin/prettier --write FILE formats one)"
  exit 1
fi

echo "== build (test build)"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTARNEL_TEST_BUILD=ON >/dev/null
cmake --build build/test -j"$(nproc)"

export TARNEL_PAGE_DIR="$PWD/build/test/page"
export TARNEL_HOST_BIN="$PWD/build/test/tarnel"

echo "== host unit tests"
ctest --test-dir build/test --output-on-failure -j"$(nproc)"

echo "== page unit tests and the page in Chromium"
node --test tests/unit/ tests/browser/

echo "== the real host under Xvfb"
xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 tests/e2e/
