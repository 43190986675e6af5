#!/usr/bin/env bash
# Builds pavo-host in release mode and its Debian package, <build>/pavo-host_VERSION_amd64.deb.
# The build directory is build-release, or PAVO_PACKAGE_BUILD (CI reuses its release build).
# Installs its build dependencies first, as the other scripts do. --check then proves the
# package: lintian shows no error, its desktop entry and AppStream metainfo validate, and the
# program unpacked from it answers --version and, in the sandbox (as root), --pavo-preflight.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${PAVO_PACKAGE_BUILD:-build-release}
check=${1:-}

# The package installs under /usr; building it needs only the program, not every target.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target pavo-host
rm -f "$dir"/pavo-host_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
package=$(echo "$dir"/pavo-host_*_amd64.deb)
[[ -f $package ]] || { echo "$0: cpack made no pavo-host_*_amd64.deb in $dir" >&2; exit 1; }
echo "$package"
[[ $check == --check ]] || exit 0

echo "-- lintian"
# Errors fail the check; warnings and notes are printed for the maintainer.
lintian --fail-on error --tag-display-limit 0 "$package"

echo "-- the unpacked program"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$package" "$scratch"
dpkg-deb -f "$package" Depends Recommends
desktop-file-validate "$scratch/usr/share/applications/pavo-host.desktop"
appstreamcli validate --no-net "$scratch/usr/share/metainfo/app.pavo.host.metainfo.xml"
"$scratch/usr/bin/pavo-host" --version
if [[ $(id -u) -eq 0 ]]; then
  scripts/sandbox/run.sh scripts/with-keyring.sh scripts/sandbox/desktop.sh \
    "$scratch/usr/bin/pavo-host" --pavo-preflight || [[ $? -eq 3 ]]  # 3: a check is not met
else
  echo "(the preflight needs the sandbox, which needs root: skipped)"
fi
