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
. scripts/emulation.sh
. scripts/waiting.sh
port=${1:-2121}
root=${2:-build/ftp-root}
host_wait=300
if [ -n "${SFVCHECK_PRESET:-}" ]; then
    preset=$SFVCHECK_PRESET
elif win32_is_emulated; then
    preset=win64
    echo "serve: 32-bit code runs only emulated on this machine: serving with the 64-bit build of the same"
    echo "       code (SFVCHECK_PRESET=win32 for the 32-bit DLL, which starts in minutes here)"
else
    preset=win32
fi
if win32_is_emulated; then
    if [ "$preset" = win32 ]; then
        host_wait=900
    else
        export SFVCHECK_WINE_64_ONLY=1
    fi
fi
bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target sfvcheck ftp_host >/dev/null
if [ "${SFVCHECK_WINE_64_ONLY:-0}" = 1 ]; then
    scripts/wine-prefix.sh "$PWD/build/wineprefix" 64-only
else
    scripts/wine-prefix.sh "$PWD/build/wineprefix"
fi
mkdir -p "$root"
root=$(cd "$root" && pwd)
stop="$root.stop"
log="$root.log"
rm -f "$stop"
echo "starting the FTP host under Wine (build/$preset/ftp_host.exe with build/$preset/sfvcheck.dll)"
scripts/wine-run.sh "${preset#win}" "build/$preset/ftp_host.exe" --port "$port" \
    --stop-file "Z:${stop//\//\\}" "Z:${root//\//\\}" >"$log" 2>&1 &
host=$!
stop_host() {
    touch "$stop"
    wait_for_exit "$host" 60 || kill "$host" 2>/dev/null || true
    wait "$host" 2>/dev/null || true
}
trap stop_host EXIT
trap 'exit 130' INT TERM
wait_for_host "$host" "$log" "$host_wait" || exit 1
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
