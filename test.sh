#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test through CTest (unit, interop, process and gui labels).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/ensure-packages.sh build-essential cmake ninja-build pkg-config libicu-dev libgtest-dev \
  qt6-base-dev qt6-translations-l10n fonts-dejavu-core xvfb xauth python3 python3-dbf python3-dbfread libdbd-xbase-perl \
  clang libclang-rt-14-dev
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug "$@"
