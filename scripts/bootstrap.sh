#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# quiet when everything is present; uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libhidapi-dev nlohmann-json3-dev libcli11-dev
  chromium firefox-esr clang libclang-rt-14-dev mandoc
  # The Debian package's check and the C/C++ format check.
  dpkg-dev lintian clang-format
  # The Windows form: mingw-w64 (posix threads), Wine 8, the IDL files of
  # libwine-dev, a headless X server with its tools, and NSIS.
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev mingw-w64-tools
  # The 32-bit (i686) form of the controls, for 32-bit hosts.
  g++-mingw-w64-i686-posix mingw-w64-i686-dev
  wine wine64 libwine-dev
  xvfb xdotool imagemagick x11-apps xauth nsis
  # The Windows packages: the MSI (wixl, msitools for msiextract/msiinfo),
  # Authenticode signing (osslsigncode) and unpacking the NSIS installer in
  # its test (p7zip-full).
  wixl msitools osslsigncode p7zip-full
  # A CJK font, so that the screenshots of KeyIssuer's messages show their text.
  fonts-wqy-microhei
  # The Python package and its tests.
  python3 python3-pytest python3-cryptography python3-setuptools python3-wheel
  python3-pip python3-venv
)
# The browser test installs its npm packages itself; it needs node and npm,
# which machines often have from elsewhere: only then take Debian's.
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
