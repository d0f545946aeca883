#!/usr/bin/env bash
# Builds the Debian package in the build folder, checks it with lintian (any error fails), installs it
# with apt, starts the installed program under a private X display and removes the package again (also
# when a step fails).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SRL_BUILD_DIR:-$here/build}
sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 "$@"; }

if dpkg-query -W -f='${Status}' stillreel 2>/dev/null | grep -q 'install ok installed'; then
  echo "stillreel is already installed on this machine; remove it first (apt-get remove stillreel)" >&2
  exit 1
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
deb="$build/stillreel_${version}_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
[ -f "$deb" ] || { echo "cpack made no $deb" >&2; exit 1; }
echo "built $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
lintian --allow-root --fail-on error --tag-display-limit 0 "$deb" ||
  { echo "lintian found errors in $(basename "$deb")" >&2; exit 1; }

trap 'apt_get remove -y -qq stillreel >/dev/null || true' EXIT
apt_get install -y -qq --no-install-recommends "$deb" >/dev/null
/usr/bin/python3 "$here/app/tests/install/installed_window.py"
apt_get remove -y -qq stillreel >/dev/null
trap - EXIT
if [ -e /usr/bin/stillreel ] || [ -e /usr/lib/stillreel ]; then
  echo "removing the package left files behind" >&2
  exit 1
fi
echo "installed, started and removed $(basename "$deb")"
