#!/usr/bin/env bash
# Tries the Debian package in a throw-away Debian 12 root (made with
# debootstrap when missing; needs root): installs it with
# `apt-get install ./corvane_*.deb`, runs the programs' --version from /usr,
# validates the desktop entry, removes it with `apt-get remove corvane`, and
# checks that the root is as it was before the package came (the packages it
# depends on stay, as apt leaves them).
#
#   scripts/package-check.sh [DEB [ROOT]]
#   DEB   default: the newest packages/corvane_*.deb
#   ROOT  default: /var/tmp/corvane-check-root
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-$(ls -t "$root"/packages/corvane_*.deb 2>/dev/null | head -n 1)}
chroot_dir=${2:-/var/tmp/corvane-check-root}
[[ -f "$deb" ]] || { echo "no package: run scripts/package.sh first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "needs root (chroot)" >&2; exit 1; }

"$root/scripts/install-deps.sh" debootstrap desktop-file-utils
if [[ ! -x "$chroot_dir/usr/bin/apt-get" ]]; then
  echo "making a Debian 12 root in $chroot_dir"
  debootstrap --variant=minbase bookworm "$chroot_dir" http://deb.debian.org/debian >/dev/null
fi
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
mount -t proc proc "$chroot_dir/proc"
trap 'umount "$chroot_dir/proc"' EXIT
name=$(basename "$deb")
cp "$deb" "$chroot_dir/tmp/$name"

in_root() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
# Every path of the root but the state of dpkg and apt, logs, caches and /tmp.
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp \
    -o -path /var/log -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg \) -prune \
    -o -printf '%y %p\n' | sort
}
install_package() { in_root sh -c "cd /tmp && apt-get install -y -q ./$name" >/tmp/corvane-check-apt.log 2>&1 \
  || { cat /tmp/corvane-check-apt.log; exit 1; }; }
remove_package() { in_root apt-get remove -y -q corvane >>/tmp/corvane-check-apt.log 2>&1 \
  || { cat /tmp/corvane-check-apt.log; exit 1; }; }

in_root apt-get update -q >/dev/null
# A first round brings the packages it depends on, which apt leaves installed.
install_package
remove_package
before=$(snapshot)

install_package
echo "installed: $(in_root dpkg-query -W -f='${Package} ${Version} ${db:Status-Status}' corvane)"
for program in /usr/bin/corvane /usr/libexec/corvane/corvaneHelper /usr/libexec/corvane/CorvaneRestarter; do
  if [[ -e "$chroot_dir$program" ]]; then
    echo "$program --version: $(in_root "$program" --version)"
  else
    echo "$program: not in this package"
  fi
done
desktop-file-validate "$chroot_dir/usr/share/applications/corvane.desktop"
echo "desktop entry valid"
installed=$(snapshot)
echo "the package added $(comm -13 <(echo "$before") <(echo "$installed") | wc -l) paths"

remove_package
after=$(snapshot)
status=$(in_root dpkg-query -W -f='${db:Status-Status}' corvane 2>/dev/null || echo "not-installed")
echo "after apt-get remove: dpkg knows corvane as \"$status\""
left=$(comm -3 <(echo "$before") <(echo "$after"))
if [[ -n "$left" || "$status" != "not-installed" ]]; then
  echo "left behind or changed:"
  echo "$left"
  exit 1
fi
echo "apt-get remove corvane left nothing behind"
