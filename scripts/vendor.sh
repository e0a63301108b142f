#!/usr/bin/env bash
# Fills web/vendor/ from the pinned npm packages. The files are build outputs (git-ignored).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p web/vendor
copy() { cmp -s "$1" "$2" 2>/dev/null || cp "$1" "$2"; }
# The ES module build, so the shell imports zipSync directly.
copy node_modules/fflate/esm/browser.js web/vendor/fflate.js
# A classic script defining the global `qrcode`.
copy node_modules/qrcode-generator/dist/qrcode.js web/vendor/qrcode.js
# One source of the cartridge SDK; every built-in carries an identical copy.
for cart in notes timer groceries dice; do
  mkdir -p "web/cartridges/$cart"
  copy sdk/blank.js "web/cartridges/$cart/blank.js"
done
