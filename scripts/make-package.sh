#!/usr/bin/env bash
# Makes the update package of a build and what the update server offers
# beside it:
#   zorvane-ai-studio-VERSION-linux-ARCH.tar.gz      the installed program
#        folder (scripts/install-program.sh), gzip-compressed tar with the
#        program at the top, regular files and folders only
#   zorvane-ai-studio-VERSION-linux-ARCH.tar.gz.sig  its Minisign signature;
#        the trusted comment holds "version:VERSION"
#   Zorvane-AI-Studio-linux-ARCH.tar.gz (and .sig)    the same package under
#        the one name that does not change between releases: the program's
#        "Download the installer manually" link points there
#   latest.json                                       the release description
#        the updater reads: version, notes, date, url, size (bytes, the
#        download's bound), signature (Base64 of the .sig file)
# VERSION is what the built program answers to --version.
#
#   scripts/make-package.sh BUILD SECRET_KEY OUT_DIR BASE_URL
#
# SECRET_KEY is a Minisign secret-key file (minisign asks for its password
# when it has one); BASE_URL is where OUT_DIR's files will be served from.
# The release notes come from the variable NOTES.
set -euo pipefail

name=zorvane-ai-studio
die() {
  echo "make-package: $*" >&2
  exit 1
}
[ $# -eq 4 ] || die "usage: make-package.sh BUILD SECRET_KEY OUT_DIR BASE_URL"
build=$1 key=$2 out=$3 base_url=${4%/} notes=${NOTES:-}
root=$(cd "$(dirname "$0")/.." && pwd)

[ -n "$key" ] || die "no secret key given (make package KEY=path/to/secret.key)"
[ -f "$key" ] || die "no secret-key file $key"
case "$base_url" in
  http://* | https://*) ;;
  *) die "the address the package is served from must be http:// or https://: '$base_url'" ;;
esac
command -v minisign >/dev/null || die "minisign is not installed (scripts/install-deps.sh package)"
[ -x "$build/$name" ] || die "no built program at $build/$name"

version=$("$build/$name" --version | awk 'NR == 1 { print $NF }')
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] || die "unexpected version '$version'"
if grep -q '^ZORVANE_UPDATER_PUBKEY:STRING=$' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "make-package: note: this build has no updater public key; once installed it installs no further updates" >&2
fi

# JSON text of one string.
json_string() {
  local s=$1 out="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case "$c" in
      \\) out+='\\' ;;
      \") out+='\"' ;;
      $'\n') out+='\n' ;;
      $'\t') out+='\t' ;;
      $'\r') out+='\r' ;;
      *)
        if [[ "$c" < ' ' ]]; then out+=$(printf '\\u%04x' "'$c"); else out+=$c; fi
        ;;
    esac
  done
  printf '"%s"' "$out"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/scripts/install-program.sh" folder "$build" "$work/$name"

mkdir -p "$out"
file="$name-$version-linux-$(uname -m).tar.gz"
stamp=${SOURCE_DATE_EPOCH:-$(date +%s)}
(cd "$work/$name" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort) > "$work/entries"
tar -C "$work/$name" --no-recursion --format=gnu --owner=0 --group=0 --numeric-owner \
  --mtime="@$stamp" -cf - -T "$work/entries" | gzip -n -9 > "$out/$file.tmp"
mv "$out/$file.tmp" "$out/$file"
manual="Zorvane-AI-Studio-linux-$(uname -m).tar.gz"

rm -f "$out/$file.sig"
minisign -S -s "$key" -m "$out/$file" -x "$out/$file.sig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$stamp" "$file" "$version")" >/dev/null
for f in "$file" "$file.sig"; do
  cp -- "$out/$f" "$out/$manual.tmp"
  mv -- "$out/$manual.tmp" "$out/$manual${f#"$file"}"
done

{
  printf '{\n'
  printf '  "version": %s,\n' "$(json_string "$version")"
  printf '  "notes": %s,\n' "$(json_string "$notes")"
  printf '  "date": %s,\n' "$(json_string "$(date -u -d "@$stamp" +%Y-%m-%dT%H:%M:%SZ)")"
  printf '  "url": %s,\n' "$(json_string "$base_url/$file")"
  printf '  "size": %s,\n' "$(stat -c %s "$out/$file")"
  printf '  "signature": %s\n' "$(json_string "$(base64 -w0 "$out/$file.sig")")"
  printf '}\n'
} > "$out/latest.json.tmp"
mv "$out/latest.json.tmp" "$out/latest.json"
echo "made $out/$file (version $version), its signature, $manual and latest.json"
