#!/usr/bin/env bash
# The three-device sync checker: random histories of three devices of one person through the
# page's web/sync.js (in Node) and the real service, checked against the merge rules.
#   scripts/check_sync.sh --seeds N [--from S] [--jobs J] [--steps L]
#   scripts/check_sync.sh --seed S       replays one seed
# Needs the service built (BUILD_DIR, default build). See tests/sync/check.mjs.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUILLBIN_ROOT=$PWD QUILLBIN_BUILD=${QUILLBIN_BUILD:-$PWD/${BUILD_DIR:-build}}
# The services' data folders in memory where there is a memory file system: each commit's
# flush to disk would be most of a history's time, and a kill -9 of the service loses no
# more there than on disk.
[ -w /dev/shm ] && export TMPDIR=${SYNC_TMPDIR:-/dev/shm}
exec node --experimental-vm-modules --no-warnings=ExperimentalWarning tests/sync/check.mjs "$@"
