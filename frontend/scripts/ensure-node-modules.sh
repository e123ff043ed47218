#!/bin/sh
# Installs the locked npm packages of a folder (default: the current one)
# unless they were installed from this very lock file: the lock file's
# digest is kept in node_modules once `npm ci` has succeeded, so a checkout,
# a touch or a second build installs nothing.
set -e
cd "${1:-.}"
stamp=node_modules/.installed-lock.sha256
digest=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$digest" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$digest" > "$stamp"
fi
