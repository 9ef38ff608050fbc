#!/usr/bin/env bash
# Builds the signed update package from an install tree:
#   cmake --install <build folder> --prefix <tree>
#   scripts/package.sh <tree> <Ed25519 private key, PEM> <package file>
# Writes <package file>, a gzip-compressed POSIX tar of the tree (the installer
# bootstrap VelmoraInstaller and the setup program at its top beside the program
# tree), and <package file>.sig, its detached Ed25519 signature (64 raw bytes).
# Prints the key's public half in the form of the ReleasePublicKey setting (Base64
# of its 32 raw bytes). The update server serves both files; its profile names
# the package as InstallerUrl. VELMORA_PACKAGE_GZIP_LEVEL (1-9, default 6) trades
# size for time.
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 <install tree> <private key (PEM)> <package file>" >&2
  exit 2
fi
tree="$1"
key="$2"
package="$3"
level="${VELMORA_PACKAGE_GZIP_LEVEL:-6}"
case "$level" in [1-9]) ;; *) echo "VELMORA_PACKAGE_GZIP_LEVEL must be 1 to 9" >&2; exit 2 ;; esac

for needed in VelmoraInstaller Velmora VelmoraUpdater VelmoraVersion.ini; do
  if [ ! -f "$tree/$needed" ]; then
    echo "$tree is no install tree: $needed is missing" >&2
    exit 1
  fi
done
if [ ! -x "$tree/setupX64" ] && [ ! -x "$tree/setupX86" ]; then
  echo "$tree holds no setup program (setupX64 or setupX86)" >&2
  exit 1
fi
if ! grep -q '^CurrentVersion=[^[:space:]]' "$tree/VelmoraVersion.ini"; then
  echo "$tree/VelmoraVersion.ini names no CurrentVersion" >&2
  exit 1
fi
if [ ! -r "$key" ]; then
  echo "cannot read the key $key" >&2
  exit 1
fi

out_dir="$(cd "$(dirname "$package")" && pwd)"
name="$(basename "$package")"
work="$(mktemp -d "$out_dir/.package.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Plain entries only (ustar, hard links stored as files), owned by nobody in
# particular, in a stable order.
tar --format=ustar --hard-dereference --sort=name --owner=0 --group=0 --numeric-owner \
  --mode='u+rwX,go+rX,go-w' -C "$tree" -cf - . | gzip -n "-$level" >"$work/$name"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/$name" -out "$work/$name.sig"
if [ "$(wc -c <"$work/$name.sig")" -ne 64 ]; then
  echo "$key is no Ed25519 key" >&2
  exit 1
fi
mv -f "$work/$name" "$out_dir/$name"
mv -f "$work/$name.sig" "$out_dir/$name.sig"
openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64
