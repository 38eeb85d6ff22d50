#!/usr/bin/env bash
# Set up, build the Python package, and make the pictures of docs/ anew from the library's
# own output (Debian's python3-matplotlib, installed when missing).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/setup.sh"
if ! dpkg-query -W -f='${Status}' python3-matplotlib 2>/dev/null | grep -q "install ok installed"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends python3-matplotlib >/dev/null
fi
PYTHONPATH="$build/python" PYTHONDONTWRITEBYTECODE=1 "$python" "$root/docs/make_pictures.py" "$root/docs/pictures"
