#!/bin/sh
# Installs the locked npm packages when node_modules is missing or older
# than the lock file (run from frontend/).
set -e
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
