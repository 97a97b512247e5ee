#!/usr/bin/env bash
# The demo: a simulated SAN (sansim on data/demo.scn), the simulated database
# server and three nodes on this machine, each from its own installation
# under demo/:
#   demo-server  the server: the console, the jobs, and the storage host
#                (it drives the array through the simulated agent)
#   demo-app     the application server (NT 4 behaviour): its database is
#                suspended by quiex around a split
#   demo-mount   the mount host (Windows 2000 behaviour): replicas get its
#                drive letters, and the backup command runs there
# On Linux as root with loop devices, demo-app and demo-mount are this
# machine as Linux hosts of the SAN instead: D2 holds an ext4 filesystem
# with a PostgreSQL database ("Orders", served as nobody) that a writer
# fills while the demo runs, quiex freezes it through its data source, the
# replica is mounted under demo/mnt/E, and the backup archives it and lists
# the rows a server started on the archive holds. DEMO_LINUX=no keeps the
# simulated hosts. Everything it touches stays under demo/. Ctrl+C stops all it started; the
# next run starts where this one left off (the array, the jobs and the
# console user are kept).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
root=$source_dir/demo
node_port=${DEMO_NODE_PORT:-4990}
agent_port=${DEMO_AGENT_PORT:-4999}
http_port=${DEMO_HTTP_PORT:-8080}
db_port=${DEMO_DB_PORT:-4996}
user=operator
mkdir -p "$root"

# Linux hosts need root, loop devices, ext4 and PostgreSQL 15 with its ODBC driver.
pg_bin=/usr/lib/postgresql/15/bin
pg_driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
linux_missing() {
  [[ ${DEMO_LINUX:-yes} == no ]] && { echo "DEMO_LINUX=no"; return; }
  [[ $(uname -s) == Linux ]] || { echo "this is no Linux machine"; return; }
  ((EUID == 0)) || { echo "the demo does not run as root"; return; }
  [[ -e /dev/loop-control ]] || { echo "this machine has no /dev/loop-control"; return; }
  local probe
  probe=$(mktemp) && truncate -s 1M "$probe"
  if ! loop=$(losetup --find --show "$probe" 2> /dev/null); then
    rm -f "$probe"
    echo "this machine gives no loop devices"
    return
  fi
  losetup -d "$loop"
  rm -f "$probe"
  for tool in /sbin/mkfs.ext4 /usr/bin/setpriv /usr/bin/psql "$pg_bin/postgres" "$pg_driver"; do
    [[ -e $tool ]] || { echo "$tool is missing (apt-get install e2fsprogs util-linux postgresql odbc-postgresql)"; return; }
  done
}
why_not_linux=$(linux_missing)
linux=no
[[ -z $why_not_linux ]] && linux=yes

# A secret of the demo's own, made once and kept readable by its owner only.
secret() {
  if [[ ! -s "$1" ]]; then
    (umask 077 && od -An -tx1 -N"$2" /dev/urandom | tr -d ' \n' > "$1" && echo >> "$1")
  fi
  head -n 1 "$1"
}
key_file=$root/zov.key
secret "$key_file" 32 > /dev/null
console_password=$(secret "$root/console.pwd" 6)
database_password=$(secret "$root/database.pwd" 8)

# Nothing of a previous demo may still run: each node holds its bin/zov.run.
for node in server app mount; do
  run="$root/$node/bin/zov.run"
  if [[ -f "$run" ]] && command -v flock > /dev/null && ! flock -n "$run" true; then
    echo "demo: the $node node of an earlier demo still runs ($run is held); stop it first" >&2
    exit 1
  fi
done

# Each port the demo needs must be free: a program already listening there
# would answer in the demo's place.
port_taken() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
ports="DEMO_AGENT_PORT:$agent_port DEMO_NODE_PORT:$node_port DEMO_HTTP_PORT:$http_port"
[[ $linux == yes ]] && ports+=" DEMO_DB_PORT:$db_port DEMO_DB_PORT:$((db_port + 1))"
for setting in $ports; do
  name=${setting%%:*}
  port=${setting#*:}
  if port_taken "$port"; then
    echo "demo: port $port ($name) is taken by another program: stop it, or run \`$name=ANOTHER_PORT make demo\`" >&2
    exit 1
  fi
done

# The demo's own services and hosts files, so nothing of the machine's changes.
printf 'kelpd %s/tcp\nzov %s/tcp\n' "$agent_port" "$node_port" > "$root/services"
printf '127.0.0.1 localhost demo-server demo-app demo-mount\n' > "$root/hosts"
export ZOV_SERVICES_FILE=$root/services
export ZOV_HOSTS_FILE=$root/hosts
export ZOV_SAN_DIR=$root/san
export ZOV_NODE_PORT=$node_port
export ZOV_HTTP_ADDRESS=127.0.0.1
export ZOV_HTTP_PORT=$http_port
# quiex on demo-app reaches the simulated database server.
export ZOV_QUIEX_SQL=sim:$root/db/sql.sock
export ZOV_VD_DIR=$root/vd

# An installation per node (programs and pages refreshed from the build; its
# jobs, logs, users and mount slots kept), with the demo's node key.
install_node() {
  cmake --install build --prefix "$root/$1" > /dev/null
  install -m 0600 "$key_file" "$root/$1/bin/zov.key"
  printf '%s' "$2" > "$root/$1/bin/zov.ini"
}
console_cert=$root/server/bin/console.crt
console_key=$root/server/bin/console.key
install_node server "server demo-server
stor1 demo-server DEMO1
allowsupport clone_snap_peer
zarn $root/san/agent
noupdateservices
console_cert $console_cert
console_key $console_key
"
install_node app "server demo-server
noupdateservices
"
mount_root=$root/mnt
if [[ $linux == yes ]]; then
  install_node mount "server demo-server
noupdateservices
mount_root $mount_root
"
else
  install_node mount "server demo-server
noupdateservices
"
fi
# The console's certificate: self-signed for this machine, made once and
# kept while it is good for another day (a browser told to trust it goes on
# trusting it); its key readable by its owner only, as the console insists.
if ! command -v openssl > /dev/null; then
  echo "demo: the console's certificate needs the openssl tool (Debian package openssl)" >&2
  exit 1
fi
if ! openssl x509 -checkend 86400 -noout -in "$console_cert" > /dev/null 2>&1 || [[ ! -s "$console_key" ]]; then
  (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$console_key" -out "$console_cert" -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -days 365 2> /dev/null) || {
    echo "demo: openssl could not make the console's certificate" >&2
    exit 1
  }
fi
chmod 0600 "$console_key"
chmod 0644 "$console_cert"
fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in "$console_cert" | cut -d= -f2)
# The application's password for quiex lines that give "-" as theirs.
(umask 077 && printf '%s\n' "$database_password" > "$root/app/bin/quiex.pwd")
# The mount host's backup command: copies what a drive letter holds to
# demo/backup/LETTER.txt; on a Linux mount host it archives the letter's
# mount point to demo/backup/LETTER.tar and lists in LETTER.rows what a
# PostgreSQL server started on that archive holds.
mkdir -p "$root/backup"
if [[ $linux == yes ]]; then
  cat > "$root/mount/bin/backup.sh" <<SCRIPT
#!/bin/bash
# backup.sh LETTER...: archives the files under each letter's mount point, then opens the archive's database
for letter in "\$@"; do
  letter=\$(echo "\${letter%:}" | tr a-z A-Z)  # the service hands on its lines in lower case
  tar -C "$mount_root/\$letter" -cf "$root/backup/\$letter.tar" . || exit 1
  open=\$(mktemp -d "$root/backup/open.XXXXXX")
  chmod 0755 "\$open"
  tar -C "\$open" -xf "$root/backup/\$letter.tar"
  if [[ -d "\$open/orders" ]]; then
    rm -f "\$open/orders/postmaster.pid"  # the running server's, copied with its files
    setpriv --reuid=65534 --regid=65534 --clear-groups "$pg_bin/postgres" -D "\$open/orders" -p $((db_port + 1)) \\
      -c listen_addresses=127.0.0.1 -c unix_socket_directories= > "\$open/server.log" 2>&1 &
    server=\$!
    for _ in \$(seq 300); do
      PGPASSWORD=\$(cat "$root/database.pwd") psql -X -At -h 127.0.0.1 -p $((db_port + 1)) -U sa -d orders \\
        -c "SELECT 'rows ' || count(*) || ', numbers ' || min(n) || ' to ' || max(n) || ', the last written ' || max(at) FROM written" \\
        > "$root/backup/\$letter.rows" 2> /dev/null && break
      sleep 0.1
    done
    kill -TERM "\$server"
    wait "\$server"
  fi
  rm -rf "\$open"
done
SCRIPT
else
cat > "$root/mount/bin/backup.sh" <<SCRIPT
#!/bin/sh
# backup.sh LETTER...: copies the data under each drive letter to $root/backup/LETTER.txt
for letter in "\$@"; do
  letter=\$(echo "\${letter%:}" | tr a-z A-Z)  # the service hands on its lines in lower case
  "$root/mount/bin/sansim" cat "$root/san" demo-mount "\$letter" > "$root/backup/\$letter.txt"
done
SCRIPT
fi
chmod 0755 "$root/mount/bin/backup.sh"

# The simulated database server's databases and its login.
mkdir -p "$root/db" "$root/vd"
printf 'Orders\nPayroll\n' > "$root/db/databases"
(umask 077 && printf 'sa %s\n' "$database_password" > "$root/db/logins")

# The console user (kept across runs).
if ! grep -q "^$user:" "$root/server/bin/zov.users" 2>/dev/null; then
  printf '%s\n' "$console_password" | ZOV_HOST_NAME=demo-server "$root/server/bin/zov" user "$user" > /dev/null
fi

pids=()
names=()
stop_all() {
  trap - INT TERM HUP EXIT
  echo
  echo "stopping the demo..."
  # The nodes first (a node takes up to some 15 s to stop), then the
  # database and the SAN.
  stop_some 2 30
  stop_some 0 10
  wait 2> /dev/null || true
  [[ $linux == yes ]] && let_go_of_devices
  echo "the demo has stopped; \`make demo\` starts it again where it left off"
}
# On Linux: the Orders filesystem and the replicas are unmounted, every loop
# device given back (the array keeps the data).
let_go_of_devices() {
  local target
  for target in $(findmnt -rn -o TARGET | grep -E "^($app_data|$mount_root/)" | sort -r); do
    umount "$target" 2> /dev/null || umount -l "$target"
  done
  "$root/server/bin/sansim" release "$root/san" > /dev/null 2>&1 || true
}
# stop_some FIRST SECONDS: SIGTERM to the processes from index FIRST on, and
# SIGKILL to those still running SECONDS later.
stop_some() {
  local i left
  for ((i = $1; i < ${#pids[@]}; i++)); do kill -TERM "${pids[$i]}" 2> /dev/null || true; done
  for _ in $(seq $(($2 * 10))); do
    left=0
    for ((i = $1; i < ${#pids[@]}; i++)); do kill -0 "${pids[$i]}" 2> /dev/null && left=1; done
    ((left)) || break
    sleep 0.1
  done
  for ((i = $1; i < ${#pids[@]}; i++)); do
    if kill -0 "${pids[$i]}" 2> /dev/null; then
      echo "  ${names[$i]} did not stop: killed"
      kill -KILL "${pids[$i]}" 2> /dev/null || true
    fi
  done
  if (($1 > 0)); then pids=("${pids[@]:0:$1}"); names=("${names[@]:0:$1}"); fi
}
# Ctrl+C is how the demo ends: an ordinary end, not a failure make reports.
trap 'stop_all; exit 0' INT TERM HUP
trap stop_all EXIT

# start NAME LOG PROGRAM ARGS...: a background process of the demo.
start() {
  local name=$1 log=$2
  shift 2
  "$@" > "$log" 2>&1 &
  pids+=($!)
  names+=("$name")
}
# wait_for FILE TEXT WHAT: until FILE holds TEXT (30 s at most).
wait_for() {
  for _ in $(seq 300); do
    grep -qs -- "$2" "$1" && return 0
    kill -0 "${pids[-1]}" 2> /dev/null || break
    sleep 0.1
  done
  echo "demo: $3 did not start; see $1" >&2
  exit 1
}
# The current run's log of a node: log/zovN.log with the highest N.
current_log() { ls -t "$root/$1/log/"zov*.log 2> /dev/null | head -n 1 || true; }
start_node() {
  local before
  before=$(current_log "$1")
  ZOV_HOST_NAME=$2 start "$2" "$root/$1.out" "$root/$1/bin/zov" verbose
  for _ in $(seq 300); do
    local now
    now=$(current_log "$1")
    if [[ -n "$now" && "$now" != "$before" ]] && grep -qs "Ready\." "$now"; then return 0; fi
    kill -0 "${pids[-1]}" 2> /dev/null || break
    sleep 0.1
  done
  echo "demo: the node $2 did not start; see $root/$1.out and $root/$1/log/" >&2
  exit 1
}

# On Linux: demo-app and demo-mount become this machine as Linux hosts of
# the SAN; D2's LUN on demo-app holds the ext4 filesystem of the Orders
# database (made at the first run), mounted at demo/app-data.
app_data=$root/app-data
linux_hosts() {
  "$root/server/bin/sansim" cli "$root/san" "sim host demo-app os=linux adapter=10000000C9400002:2" > /dev/null
  "$root/server/bin/sansim" cli "$root/san" "sim host demo-mount os=linux adapter=10000000C9400003:3" > /dev/null
}
# Hosts that an earlier demo made Linux hosts become the scenario's again.
windows_hosts() {
  if [[ $(cat "$root/san/hosts/demo-app/os" 2> /dev/null) == linux ]]; then
    "$root/server/bin/sansim" cli "$root/san" "sim host demo-app os=nt4 adapter=10000000C9400002:2" > /dev/null
  fi
  if [[ $(cat "$root/san/hosts/demo-mount/os" 2> /dev/null) == linux ]]; then
    "$root/server/bin/sansim" cli "$root/san" "sim host demo-mount os=nt5 adapter=10000000C9400003:3" > /dev/null
  fi
}
orders_sql() {
  PGPASSWORD=$database_password PGCONNECT_TIMEOUT=5 psql -X -q -At -h 127.0.0.1 -p "$db_port" -U sa -d "$1" -c "$2"
}
start_orders() {
  local sys=$root/san/hosts/demo-app/sys device=""
  for _ in $(seq 300); do
    echo "- - -" > "$sys/class/scsi_host/host2/scan"
    device=$(ls "$sys/bus/scsi/devices/2:0:0:2/block" 2> /dev/null | head -n 1)
    [[ -n $device ]] && break
    sleep 0.1
  done
  [[ -n $device ]] || { echo "demo: D2 did not appear on demo-app; see $root/sansim.log" >&2; exit 1; }
  device=/dev/$device
  [[ $(blkid -o value -s TYPE "$device" 2> /dev/null) == ext4 ]] || mkfs.ext4 -q -L orders "$device"
  mkdir -p "$app_data"
  mountpoint -q "$app_data" || mount "$device" "$app_data"
  chmod 0755 "$root" "$app_data"
  if [[ ! -d $app_data/orders ]]; then
    install -d -m 0700 -o 65534 -g 65534 "$app_data/orders"
    (umask 077 && printf '%s\n' "$database_password" > "$root/orders.pwd" && chown 65534 "$root/orders.pwd")
    setpriv --reuid=65534 --regid=65534 --clear-groups "$pg_bin/initdb" -D "$app_data/orders" -U sa \
      --pwfile="$root/orders.pwd" --auth=scram-sha-256 -E UTF8 --wal-segsize=1 > "$root/orders-init.log" 2>&1 || {
      echo "demo: initdb failed; see $root/orders-init.log" >&2
      exit 1
    }
    rm -f "$root/orders.pwd"
  fi
  start postgres "$root/orders.log" setsid setpriv --reuid=65534 --regid=65534 --clear-groups "$pg_bin/postgres" \
    -D "$app_data/orders" -p "$db_port" -c listen_addresses=127.0.0.1 -c unix_socket_directories= \
    -c min_wal_size=2MB -c max_wal_size=8MB
  for _ in $(seq 300); do orders_sql postgres "SELECT 1" > /dev/null 2>&1 && break; sleep 0.1; done
  orders_sql postgres "SELECT 1" > /dev/null || { echo "demo: PostgreSQL did not start; see $root/orders.log" >&2; exit 1; }
  [[ $(orders_sql postgres "SELECT 1 FROM pg_database WHERE datname = 'orders'") == 1 ]] ||
    orders_sql postgres "CREATE DATABASE orders"
  orders_sql orders "CREATE TABLE IF NOT EXISTS written (n bigserial PRIMARY KEY, at timestamptz NOT NULL DEFAULT clock_timestamp())"
  # The writer: a row five times a second, each its own commit, while the
  # demo runs; its SIGTERM ends its whole session, psql too (the server's
  # own SIGTERM waits until its clients are gone).
  start writer "$root/writer.log" setsid bash -c "trap 'trap - TERM; kill 0' TERM
    while sleep 0.2; do echo 'INSERT INTO written DEFAULT VALUES;'; done |
      PGPASSWORD='$database_password' psql -X -q -h 127.0.0.1 -p $db_port -U sa -d orders &
    wait"
}

# The SAN and the database server run in sessions of their own, so that the
# terminal's Ctrl+C reaches only the nodes and this script, which stops them
# last: a job still running while the nodes stop keeps its agent.
start sansim "$root/sansim.log" setsid "$root/server/bin/sansim" serve --dir "$root/san" --scenario data/demo.scn
wait_for "$root/sansim.log" "agent listening" "the simulated SAN"
if [[ $linux == yes ]]; then
  linux_hosts
else
  echo "demo: $why_not_linux: demo-app and demo-mount are simulated Windows hosts (Linux hosts need root and loop devices)"
  windows_hosts
fi
start dbserver "$root/db.log" setsid "$root/server/bin/dbserver" serve --dir "$root/db"
for _ in $(seq 100); do [[ -S "$root/db/sql.sock" ]] && break; sleep 0.1; done
if [[ $linux == yes ]]; then
  start_orders
  # quiex on demo-app reaches "Orders" through its data source, not the simulated server.
  printf '[Orders]\nDriver=%s\nServername=127.0.0.1\nPort=%s\nDatabase=orders\n' "$pg_driver" "$db_port" \
    > "$root/app/bin/odbc.ini"
  : > "$root/app/bin/odbcinst.ini"
fi
start_node server demo-server
if [[ $linux == yes ]]; then
  simulated_sql=$ZOV_QUIEX_SQL
  unset ZOV_QUIEX_SQL
  export ODBCINI=$root/app/bin/odbc.ini ODBCSYSINI=$root/app/bin
  start_node app demo-app
  unset ODBCINI ODBCSYSINI
  export ZOV_QUIEX_SQL=$simulated_sql
else
  start_node app demo-app
fi
start_node mount demo-mount
# A job may use the clients once the server has greeted them.
for node in app mount; do
  for _ in $(seq 600); do grep -qs "clientstart" "$(current_log $node)" && break; sleep 0.1; done
done
url=$(grep -aho 'console at http[^ ]*' "$(current_log server)" | tail -n 1 | cut -d' ' -f3)

if [[ $linux == yes ]]; then
  app_text="the application server (this machine as a Linux host): $root/app
                   database \"Orders\": PostgreSQL on D2's ext4 filesystem ($app_data), port $db_port, a row
                   written five times a second (its log demo/orders.log)"
  mount_text="the mount host (this machine as a Linux host): $root/mount; letter E is $mount_root/E
                   backup command: $root/mount/bin/backup.sh E   (archives E to demo/backup/E.tar and lists the
                   rows of the database in it in demo/backup/E.rows)"
  letter_text="a letter:   ls $mount_root/E"
else
  app_text="the application server (NT 4): $root/app; database \"Orders\" on the simulated database server"
  mount_text="the mount host (Windows 2000): $root/mount
                   backup command: $root/mount/bin/backup.sh E   (copies drive E: to demo/backup/E.txt)"
  letter_text="a letter:   build/sim/sansim cat demo/san demo-mount E"
fi

cat << TEXT

The demo runs (state kept in $root):
  console          ${url:-https://127.0.0.1:$http_port/zov/}
                   its certificate is the demo's own, self-signed ($console_cert), SHA-256 fingerprint
                   $fingerprint
                   the browser warns of it: compare the fingerprint it shows with this one, then accept it
                   log in as "$user" with the password "$console_password" (also in demo/console.pwd)
  demo-server      the server and storage host: $root/server (logs in log/, console output in demo/server.out)
  demo-app         $app_text
                   suspend with:  ./quiex SUSPEND2000 sa - Orders    resume with:  ./quiex RESUME2000
  demo-mount       $mount_text
  simulated SAN    $root/san
                   the array:  build/sim/sansim cli demo/san "show units full"
                   a host:     build/sim/sansim show demo/san host demo-mount
                   $letter_text
Ctrl+C stops the demo.
TEXT
wait
