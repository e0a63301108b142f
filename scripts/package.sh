#!/usr/bin/env bash
# Builds the two Debian packages from a built tree:
#   quillbin          the desktop program, its desktop entry (quillbin:// links), icons, metainfo
#   quillbin-server   the API service with its systemd unit, user and default configuration
#   scripts/package.sh [OUT_DIR]     (default: $BUILD_DIR/packages)
# The program inside takes updates signed by the key it was built with: for a release, build
# with -DQUILLBIN_RELEASE=ON -DQUILLBIN_UPDATE_KEY=… (docs/releases.md).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath "${BUILD_DIR:-build}")
out=$(realpath -m "${1:-$build/packages}")
version=$(sed -nE 's/^project\(quillbin VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
maintainer="Quillbin developers <dev@quillbin.invalid>"

cmake --build "$build" --target quillbin quillbin-server quillbin_package_files >/dev/null
if grep -q '^QUILLBIN_UPDATE_KEY:STRING=$' "$build/CMakeCache.txt"; then
  echo "note: this build takes updates signed with the development key; don't publish these packages" >&2
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"

# docs, copyright and a changelog, as every package needs them.
docs() { # package, [extra docs...]
  local doc="$stage/$1/usr/share/doc/$1"
  install -d "$doc"
  install -m 0644 packaging/copyright "$doc/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$1" "$version" "$version" "$maintainer" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")" \
    | gzip -9n > "$doc/changelog.gz"
  shift
  for extra in "$@"; do install -m 0644 "$extra" "$doc/"; done
}

program() { # package, built binary, name
  install -d "$stage/$1/usr/bin"
  install -m 0755 "$2" "$stage/$1/usr/bin/$3"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$stage/$1/usr/bin/$3"
}

# Shared-library dependencies, as dpkg-shlibdeps finds them (it wants a source tree around it).
shlibs() { # package
  local work="$stage/shlibs-$1"
  mkdir -p "$work/debian"
  printf 'Source: quillbin\n\nPackage: %s\nArchitecture: any\n' "$1" > "$work/debian/control"
  (cd "$work" && dpkg-shlibdeps -O "$stage/$1"/usr/bin/* 2>/dev/null) | sed -n 's/^shlibs:Depends=//p'
}

control() { # package, depends, section, summary, description, [extra fields]
  local dir="$stage/$1/DEBIAN"
  install -d "$dir"
  {
    echo "Package: $1"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$stage/$1" | cut -f1)"
    echo "Depends: $2"
    echo "Section: $3"
    echo "Priority: optional"
    echo "Homepage: https://quillbin.invalid/"
    [ -n "${6:-}" ] && echo "$6"
    echo "Description: $4"
    echo "$5" | fold -s -w 72 | sed 's/ *$//; s/^/ /'
  } > "$dir/control"
  (cd "$stage/$1" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) > "$dir/md5sums"
}

# --- the desktop program
p=quillbin
program $p "$build/host/quillbin" quillbin
install -d "$stage/$p/usr/share/applications" "$stage/$p/usr/share/metainfo"
id=$("$build/host/quillbin_package_files" "$stage/$p/usr/share/applications" packaging/desktop/metainfo.xml.in)
mv "$stage/$p/usr/share/applications/$id.metainfo.xml" "$stage/$p/usr/share/metainfo/"
for size in 32x32:32x32 128x128:128x128 256x256:128x128@2x; do
  install -D -m 0644 "host/icons/${size#*:}.png" "$stage/$p/usr/share/icons/hicolor/${size%%:*}/apps/$id.png"
done
docs $p
control $p "$(shlibs $p), bubblewrap, xdg-dbus-proxy" web "shell for cartridges, small web apps kept on a shelf" \
  "Quillbin keeps small web apps (cartridges) on a shelf and runs one at a time in a sandboxed frame, keeps what they store in step across your own devices, shares them as copies or live rooms, and changes them through an AI chat beside them. Four cartridges come built in: Notes, Timer, Groceries and Dice."
dpkg-deb --root-owner-group -Zxz --build "$stage/$p" "$out/${p}_${version}_${arch}.deb" >/dev/null

# --- the service
p=quillbin-server
program $p "$build/server/quillbin-server" quillbin-server
install -D -m 0644 packaging/server/quillbin-server.service "$stage/$p/lib/systemd/system/quillbin-server.service"
install -D -m 0644 packaging/server/default "$stage/$p/etc/default/quillbin-server"
docs $p docs/server.md docs/releases.md
control $p "$(shlibs $p), adduser" net "Quillbin API service" \
  "The service behind the Quillbin desktop program: signed requests from devices, cloud cartridges, personal sync, live rooms and the desktop program's update feed. Runs as its own user with its data in /var/lib/quillbin-server."
for script in postinst prerm postrm; do install -m 0755 "packaging/server/$script" "$stage/$p/DEBIAN/$script"; done
echo /etc/default/quillbin-server > "$stage/$p/DEBIAN/conffiles"
dpkg-deb --root-owner-group -Zxz --build "$stage/$p" "$out/${p}_${version}_${arch}.deb" >/dev/null

ls "$out"/*_"$version"_"$arch".deb
