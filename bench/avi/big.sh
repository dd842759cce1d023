#!/usr/bin/env bash
# AVI 2.0 beyond 4 GiB: the benchmark's H.264 stream repeated until the input passes 4.3 GB,
# with the AAC stream repeated alongside, written by vekmux --format avi2. Checks: the RIFF
# segments cover the whole file and none exceeds its limit, ffprobe counts every packet of
# both streams, a seek to the last minute decodes, mkvmerge identifies the file. Needs about
# 9 GB of free disk in build/bench-cache; everything it makes is removed at the end.
#
#   bench/avi/big.sh [REPEATS]      (default 72: 72 x 60 s of 8 Mbit/s video)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
repeats=${1:-72}
vekmux=${VEKMUX:-$root/build/normal/cli/vekmux}
cache=$root/build/bench-cache
work=$cache/big-avi
AVI_BENCH_PREPARE_ONLY=1 bash "$root/bench/avi/run.sh"  # makes the pair when missing
video=$cache/bench-1080p25-60s.h264
audio=$cache/bench-48k-60s.aac
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < repeats; i++)); do cat "$video"; done >"$work/big.h264"
for ((i = 0; i < repeats; i++)); do cat "$audio"; done >"$work/big.aac"
in_bytes=$(( $(stat -c %s "$work/big.h264") + $(stat -c %s "$work/big.aac") ))
echo "input: $in_bytes bytes"
start=$(date +%s.%N)
"$vekmux" -q --format avi2 -o "$work/big.avi" "$work/big.h264" "$work/big.aac" 2>"$work/err"
end=$(date +%s.%N)
cat "$work/err"
# Audio frames the muxer reports as not written after the video ended.
drained=$(sed -n 's/.* \([0-9]*\) access units of audio stream 0 were not written.*/\1/p' "$work/err")
drained=${drained:-0}
size=$(stat -c %s "$work/big.avi")
awk -v s="$start" -v e="$end" -v b="$size" \
  'BEGIN { printf "written: %.0f bytes in %.1f s (%.1f MB/s)\n", b, e - s, b / (e - s) / 1e6 }'
[ "$size" -gt 4294967296 ] || { echo "FAIL: output not above 4 GiB"; exit 1; }

python3 - "$work/big.avi" <<'PY'
import struct, sys
path = sys.argv[1]
with open(path, 'rb') as f:
    f.seek(0, 2); end = f.tell(); pos = 0; n = 0
    while pos < end:
        f.seek(pos); h = f.read(12)
        rid, size, typ = h[:4], struct.unpack('<I', h[4:8])[0], h[8:12]
        assert rid == b'RIFF' and typ == (b'AVI ' if n == 0 else b'AVIX'), (pos, h)
        assert size < 2**31 + 2**30, size
        pos += 8 + size; n += 1
    assert pos == end, (pos, end)
print(f"RIFF segments: {n}, covering all {end} bytes")
PY
count() { ffprobe -v error -select_streams "$2" -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
frames() { ffprobe -v error -select_streams "$2" -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
vin=$(count "$video" v:0); vout=$(count "$work/big.avi" v:0)
echo "video packets: $vout (expected $((vin * repeats)))"
[ "$vout" -eq $((vin * repeats)) ] || { echo FAIL; exit 1; }
# Audio chunks may hold several frames: the decoded frames are compared.
ain=$(frames "$audio" a:0); aout=$(frames "$work/big.avi" a:0)
echo "audio frames decoded: $aout (expected $((ain * repeats - drained)): $ain x $repeats - $drained not written)"
[ "$aout" -eq $((ain * repeats - drained)) ] || { echo FAIL; exit 1; }
last=$(( repeats * 60 - 30 ))
frames=$(ffmpeg -nostdin -v error -ss "$last" -i "$work/big.avi" -map 0:0 -frames:v 50 -f framemd5 - | grep -vc '^#')
echo "decoded after seeking to ${last} s: $frames frames"
[ "$frames" -eq 50 ] || { echo FAIL; exit 1; }
mkvmerge -J "$work/big.avi" | python3 -c 'import json,sys; j=json.load(sys.stdin); print("mkvmerge:", j["container"]["type"], [t["codec"] for t in j["tracks"]]); sys.exit(0 if j["container"]["recognized"] else 1)'
echo OK
