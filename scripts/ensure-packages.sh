#!/usr/bin/env bash
# ensure-packages.sh PURPOSE... : install the Debian packages of scripts/packages.txt whose
# purpose is named and that are not installed yet.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
want=()
while read -r pkg purpose; do
  case "$pkg" in ''|'#'*) continue ;; esac
  for p in "$@"; do
    if [ "$p" = "$purpose" ]; then
      if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        want+=("$pkg")
      fi
    fi
  done
done < "$here/packages.txt"
if [ ${#want[@]} -gt 0 ]; then
  echo "Installing: ${want[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${want[@]}" >/dev/null
fi
