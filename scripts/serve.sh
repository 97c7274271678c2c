#!/usr/bin/env bash
# Serves a folder over FTP on 127.0.0.1 with the plug-in loaded, for trying
# it with any FTP client:
#   bash scripts/serve.sh [PORT (2121)] [ROOT (build/ftp-root)]
# Uses the 32-bit DLL, or the 64-bit build where 32-bit programs would have to
# be emulated (SFVCHECK_PRESET=win32|win64 chooses). Stops on Ctrl-C or when
# the stop file it names appears; the shutdown event then waits for running
# checks.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-2121}
root=${2:-build/ftp-root}
bash scripts/setup.sh
if [ -n "${SFVCHECK_PRESET:-}" ]; then
    preset=$SFVCHECK_PRESET
elif /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    preset=win32
else
    preset=win64
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target sfvcheck ftp_host >/dev/null
mkdir -p "$root"
root=$(cd "$root" && pwd)
stop="$root.stop"
rm -f "$stop"
cat <<TEXT
Serving $root over FTP with build/$preset/sfvcheck.dll.
  address   127.0.0.1, port $port (passive mode only: PASV or EPSV)
  users     admin / admin (administrator), user / user, anonymous (any password)
  try       curl -T FILE ftp://user:user@127.0.0.1:$port/
            curl ftp://user:user@127.0.0.1:$port/
            lftp -u user,user -p $port 127.0.0.1
  stop      Ctrl-C, or: touch $stop
TEXT
exec scripts/wine-run.sh "${preset#win}" "build/$preset/ftp_host.exe" --port "$port" \
    --stop-file "Z:${stop//\//\\}" "Z:${root//\//\\}"
