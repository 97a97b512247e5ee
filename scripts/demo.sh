#!/usr/bin/env bash
# Lays out a demo installation under demo/ and starts a server node in
# console mode on it. Everything it touches stays under demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)/demo
home=$root/server

mkdir -p "$root"
# Nodes trust only peers that hold the same node key: make one for the demo
# and give every demo node a copy, readable by its owner only.
key=$root/zov.key
if [[ ! -f "$key" ]]; then
  (umask 077 && od -An -tx1 -N32 /dev/urandom | tr -d ' \n' > "$key" && echo >> "$key")
fi
install_node() {
  cmake --install build --prefix "$1" >/dev/null
  install -m 0600 "$key" "$1/bin/zov.key"
}

install_node "$home"
cat > "$home/bin/zov.ini" <<INI
server demo-server
stor1 demo-server none
INI
# The node adds its port to the services file; give it a copy of its own.
[[ -f "$root/services" ]] || cp /etc/services "$root/services" 2>/dev/null || : > "$root/services"

export ZOV_HOST_NAME=demo-server
export ZOV_SERVICES_FILE=$root/services
echo "demo server node: $home (log in $home/log/). Ctrl+C stops it."
exec "$home/bin/zov" verbose
