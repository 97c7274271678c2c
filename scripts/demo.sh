#!/usr/bin/env bash
# The main job: builds the plug-in (build/win32/sfvcheck.dll) and the FTP host,
# serves an empty folder over FTP on 127.0.0.1 with the DLL loaded under Wine,
# and uploads a sample release to it with curl, file by file: the SFV list
# first, then three good files and a corrupt one (one listed file is never
# sent). After each upload it prints the folder as curl lists it. At the end
# the host is stopped (its shutdown waits for running checks) and the folder
# must hold what the set calls for.
#   SFVCHECK_PRESET=win64  uses the 64-bit build instead (starts in a second
#                          where 32-bit Wine has to be emulated).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
preset=${SFVCHECK_PRESET:-win32}
bits=${preset#win}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target sfvcheck ftp_host
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1 && [ "$bits" = 32 ]; then
    echo "(32-bit Wine is emulated on this machine: the demo takes a few minutes)"
fi

demo=$(mktemp -d /tmp/sfvcheck-demo.XXXXXX)
mkdir -p "$demo/set" "$demo/root/release"
cd "$demo/set"
for name in release.rar release.r00 release.r01 release.r02 release.r03; do
    head -c 200000 /dev/urandom > "$name"
done
cksfv -b release.rar release.r00 release.r01 release.r02 release.r03 > release.sfv
# release.r01 is sent with one byte flipped; release.r02 is never sent.
python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(123456); b = f.read(1)[0]; f.seek(123456); f.write(bytes([b ^ 1]))' release.r01
cd - >/dev/null
echo "sample release in $demo/set (cksfv made release.sfv):"
sed 's/^/    /' "$demo/set/release.sfv"

log="$demo/host.log"
scripts/wine-run.sh "$bits" "build/$preset/ftp_host.exe" --port 0 --stop-file "Z:${demo//\//\\}\\stop" \
    --stop-after 600 "Z:${demo//\//\\}\\root" >"$log" 2>&1 &
host=$!
trap 'touch "$demo/stop"; wait $host 2>/dev/null || true' EXIT
for _ in $(seq 240); do
    grep -q 'listening on' "$log" && break
    kill -0 $host 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.5
done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
[ -n "$port" ] || { echo "demo: the FTP host did not start"; cat "$log"; exit 1; }
url="ftp://user:user@127.0.0.1:$port/release/"
echo
head -1 "$log"

# The listing once the plug-in's check of the last upload has settled: two
# listings half a second apart that agree.
listing() {
    local before now=""
    for _ in $(seq 20); do
        before=$now
        sleep 0.5
        now=$(curl -sS --max-time 30 "$url")
        [ -n "$before" ] && [ "$now" = "$before" ] && break
    done
    printf '%s\n' "$now" | sed 's/^/    /'
}

step=0
for name in release.sfv release.rar release.r00 release.r01 release.r03; do
    step=$((step + 1))
    echo
    echo "[$step] curl -T $name $url"
    curl -sS --max-time 60 -T "$demo/set/$name" "$url"
    if [ $step = 1 ]; then
        echo "    the FTP session, as the host logged it:"
        sed -n 's/^\[1\] /      /p' "$log"
    fi
    echo "    curl $url"
    listing
done

echo
echo "stopping the host"
touch "$demo/stop"
wait $host || true
trap - EXIT
grep '^ftp_host:' "$log" | tail -2 | sed 's/^/    /'

cd "$demo/root/release"
ok=1
for name in release.rar release.r00 release.r03 release-\[BAD\].r01 release-\[MISSING\].r02 \
    '--==[############--------]==--  60% complete'; do
    [ -e "$name" ] || { echo "missing: $name"; ok=0; }
done
for name in release.r01 release-\[MISSING\].rar; do
    [ ! -e "$name" ] || { echo "unexpected: $name"; ok=0; }
done
echo
if [ $ok = 1 ]; then
    echo "demo: the upload folder shows what the set calls for (3 of 5 good, 60%); host log: $log"
else
    echo "demo: UNEXPECTED result in the upload folder; host log: $log"
    exit 1
fi
