#!/usr/bin/env bash
# Builds Tarnel and starts it on this desktop. Only the program is built:
# not its tests, nor the sync relay, which is a server of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARNEL_TEST_BUILD=OFF \
  -DTARNEL_BUILD_RELAY=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Tarnel needs a desktop, and no display was found." >&2
  echo "To run it on a virtual display instead: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
exec build/release/tarnel
