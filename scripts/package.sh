#!/usr/bin/env bash
# Builds corvane's packages into ./packages (or $PACKAGE_DIR), from a build of
# its own in ./build-package (or $PACKAGE_BUILD_DIR):
#   corvane_VERSION_ARCH.deb               the Debian package, installs into /usr
#   corvane-VERSION-linux-ARCH.tar.gz      bin/, libexec/ and share/, to unpack into ~/.local
# and checks the Debian package with lintian (fails on an error).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build-package}
out=${PACKAGE_DIR:-$root/packages}

# dpkg-dev: dpkg-shlibdeps and dpkg-buildflags; lintian: the check.
"$root/scripts/install-deps.sh" dpkg-dev lintian

# Debian's hardening flags (fortify, stack protector, relro, now, PIE).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS

# The system prefix is compiled in: the package's programs look for the
# system-wide installation in /usr, where the package puts it. No -Werror
# here: GCC 12 reports false -Wrestrict warnings at this optimisation level.
cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF \
  "$@" >/dev/null
cmake --build "$build" --target corvane_installable -j"$(nproc)"

mkdir -p "$out"
(cd "$build" && cpack -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb=$(ls -t "$out"/corvane_*.deb | head -n 1)
tarball=$(ls -t "$out"/corvane-*.tar.gz | head -n 1)
echo "built $deb"
echo "built $tarball"

echo "lintian $(basename "$deb"):"
lintian --fail-on error --display-info "$deb" || { echo "lintian found errors" >&2; exit 1; }
