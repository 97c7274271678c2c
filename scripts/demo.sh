#!/usr/bin/env bash
# The main job: builds the plug-in (build/win32/sfvcheck.dll) and the FTP host,
# serves an empty folder over FTP on 127.0.0.1 with the DLL loaded under Wine,
# and uploads a sample release to it with curl, file by file: the SFV list
# first, then three good files and a corrupt one (one listed file is never
# sent). After each upload it prints the folder as curl lists it. At the end
# the host is stopped (its shutdown waits for running checks) and the folder
# must hold what the set calls for.
# Where 32-bit code runs only emulated (scripts/emulation.sh), every 32-bit
# Wine program takes a minute or more to start, so the demo uses the 64-bit
# build of the same code there, in a Wine prefix without a 32-bit side.
#   SFVCHECK_PRESET=win32|win64  chooses the build.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ftp-host.sh
started=$SECONDS
choose_host_build demo
bash scripts/setup.sh
build_host_and_prefix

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
echo
if ! start_host "$log" "$demo/stop" --port 0 --stop-after 600 "Z:${demo//\//\\}\\root"; then
    echo "demo: the FTP host did not start; host log: $log" >&2
    exit 1
fi
port=$host_port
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
stop_host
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
    echo "demo: done in $((SECONDS - started)) s"
else
    echo "demo: UNEXPECTED result in the upload folder; host log: $log"
    exit 1
fi
