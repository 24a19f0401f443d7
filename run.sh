#!/usr/bin/env bash
# Installs what is missing, builds the phone book (release) and runs it.
# Without a display it says so and writes a screenshot of the window instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/ensure-packages.sh build-essential cmake ninja-build pkg-config libicu-dev \
  qt6-base-dev qt6-translations-l10n fonts-dejavu-core xvfb xauth
cmake --preset release -DLEDRA_TESTS=OFF -DLEDRA_BENCH=OFF >/dev/null
cmake --build --preset release --target phonebook
exe=build/release/app/phonebook
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi
shot=build/release/phonebook.png
echo "No display found (DISPLAY is not set): rendering the window offscreen to $shot instead."
QT_QPA_PLATFORM=offscreen "$exe" --screenshot "$shot"
echo "Screenshot written: $shot"
