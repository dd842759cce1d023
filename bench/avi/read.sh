#!/usr/bin/env bash
# AVI read benchmark: a 1 GB AVI file (ffmpeg, raw 640x480 video and PCM audio, so that it is
# an OpenDML file with an AVIX segment; made once and cached in build/bench-cache) read block
# by block through layer 2 by the l2dump tool, against ffprobe -show_packets on the same file.
# The file is read once before timing so that both runs find it in the page cache. Prints the
# mean times and MB/s of file size. Skips (exit 0) when l2dump is not built.
#
#   bench/avi/read.sh [RUNS]        (default 3 runs per command)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
runs=${1:-3}
l2dump=${L2DUMP:-$root/build/normal/tests/tools/l2dump}
cache=$root/build/bench-cache
file=$cache/bench-read-1g.avi

if [ ! -x "$l2dump" ]; then
  echo "bench/avi/read: skipped: $l2dump is not built (cmake --build build/normal --target l2dump)"
  exit 0
fi
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null ||
  { echo "bench/avi/read: skipped: ffmpeg or ffprobe is not installed"; exit 0; }
mkdir -p "$cache"
if [ ! -s "$file" ]; then
  echo "bench/avi/read: making $file (once)"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 92 -map 0:v -map 1:a \
    -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -f avi "$file.tmp"
  mv "$file.tmp" "$file"
fi
size=$(stat -c %s "$file")
cat "$file" >/dev/null  # into the page cache

time_of() {  # COMMAND...: mean seconds over $runs runs
  local total=0 i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    total=$(echo "$total + $end - $start" | bc -l)
  done
  echo "$total / $runs" | bc -l
}

blocks=$("$l2dump" "$file" | wc -l)
packets=$(ffprobe -v error -show_packets -of csv "$file" | wc -l)
echo "file: $size bytes; l2dump blocks: $blocks; ffprobe packets: $packets"
ours=$(time_of "$l2dump" "$file")
theirs=$(time_of ffprobe -v error -show_packets -of compact "$file")
printf 'l2dump (layer 2, every block read):  %6.3f s  %8.1f MB/s\n' "$ours" "$(echo "$size / $ours / 1000000" | bc -l)"
printf 'ffprobe -show_packets:                %6.3f s  %8.1f MB/s\n' "$theirs" "$(echo "$size / $theirs / 1000000" | bc -l)"
