#!/usr/bin/env bash
# Lays out a demo installation under demo/ and starts a server node in
# console mode on it. Everything it touches stays under demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)/demo
home=$root/server

cmake --install build --prefix "$home" >/dev/null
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
