#!/usr/bin/env bash
# The demo: a simulated SAN (sansim on data/demo.scn) and two nodes on this
# machine, a server that drives the array through the simulated agent and a
# client, each from its own installation under demo/. Everything it touches
# stays under demo/; Ctrl+C stops it all.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)/demo
node_port=${DEMO_NODE_PORT:-4990}
agent_port=${DEMO_AGENT_PORT:-4999}
http_port=${DEMO_HTTP_PORT:-8080}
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

# The demo's own services and hosts files, so nothing of the machine's changes.
printf 'kelpd %s/tcp\nzov %s/tcp\n' "$agent_port" "$node_port" > "$root/services"
printf '127.0.0.1 localhost demo-server demo-client\n' > "$root/hosts"
export ZOV_SERVICES_FILE=$root/services
export ZOV_HOSTS_FILE=$root/hosts
export ZOV_SAN_DIR=$root/san
export ZOV_NODE_PORT=$node_port

install_node "$root/server"
cat > "$root/server/bin/zov.ini" <<INI
server demo-server
stor1 demo-server DEMO1
zarn $root/san/agent
noupdateservices
INI
# The console's demo user, with a random password kept for the next runs.
password_file=$root/console-password
if [[ ! -f "$password_file" ]]; then
  (umask 077 && od -An -tx1 -N8 /dev/urandom | tr -d ' \n' > "$password_file" && echo >> "$password_file")
fi
"$root/server/bin/zov" user demo < "$password_file" > /dev/null
install_node "$root/client"
cat > "$root/client/bin/zov.ini" <<INI
server demo-server
noupdateservices
INI

pids=()
stop_all() {
  trap - INT TERM EXIT
  echo "stopping the demo..."
  kill -INT "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop_all INT TERM EXIT

build/sim/sansim serve --dir "$root/san" --scenario data/demo.scn > "$root/sansim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "agent listening" "$root/sansim.log" 2>/dev/null && break; sleep 0.1; done

ZOV_HOST_NAME=demo-server ZOV_HTTP_PORT=$http_port "$root/server/bin/zov" verbose > "$root/server.out" 2>&1 &
pids+=($!)
sleep 2
ZOV_HOST_NAME=demo-client "$root/client/bin/zov" verbose > "$root/client.out" 2>&1 &
pids+=($!)

cat <<TEXT
The demo runs:
  simulated SAN   $root/san   (look at it: build/sim/sansim cli $root/san "show units")
  server node     $root/server  (log: $root/server/log/, console output: $root/server.out)
  client node     $root/client  (log: $root/client/log/, console output: $root/client.out)
  web console     http://127.0.0.1:$http_port/zov/   (user demo, password: $(cat "$password_file"))
Ctrl+C stops the demo.
TEXT
wait
