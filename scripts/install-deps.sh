#!/usr/bin/env bash
# Installs the Debian packages corvane needs to build, test and run, when any
# is missing, and the ones named as arguments (tools a script needs for
# itself, such as scripts/package.sh). Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools
  libcurl4-openssl-dev libssl-dev openssl
  libical-dev libpugixml-dev libcpp-httplib-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev
  dbus-daemon dbus-bin desktop-file-utils
  python3 todoman tzdata
  clang-14 libclang-rt-14-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
