#!/usr/bin/env bash
# Serves a folder over FTP on 127.0.0.1 with the plug-in loaded, for trying
# it with any FTP client:
#   bash scripts/serve.sh [PORT (2121)] [ROOT (build/ftp-root)]
# Uses the 32-bit DLL, or the 64-bit build of the same code where 32-bit
# programs run only emulated (scripts/emulation.sh); SFVCHECK_PRESET=win32|win64
# chooses. Prints how to connect once the host listens, then the host's log.
# Stops on Ctrl-C or when the stop file it names appears; the shutdown event
# then waits for running checks.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ftp-host.sh
port=${1:-2121}
root=${2:-build/ftp-root}
choose_host_build serve
bash scripts/setup.sh
build_host_and_prefix >/dev/null
mkdir -p "$root"
root=$(cd "$root" && pwd)
stop="$root.stop"
log="$root.log"
rm -f "$stop"
trap 'exit 130' INT TERM
start_host "$log" "$stop" --port "$port" "Z:${root//\//\\}" || exit 1
cat <<TEXT
Serving $root over FTP with build/$preset/sfvcheck.dll.
  address   127.0.0.1, port $host_port (passive mode only: PASV or EPSV)
  users     admin / admin (administrator), user / user, anonymous (any password)
  try       curl -T FILE ftp://user:user@127.0.0.1:$host_port/
            curl ftp://user:user@127.0.0.1:$host_port/
            lftp -u user,user -p $host_port 127.0.0.1
  stop      Ctrl-C, or: touch $stop
  host log  $log (follows)
TEXT
tail -n +1 -f --pid="$host" "$log" &
wait "$host" || true
trap - EXIT
wait
