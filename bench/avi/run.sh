#!/usr/bin/env bash
# AVI write benchmark: the mux benchmark's pair (a 1080p 25 fps 60 s H.264 stream and a 60 s
# AAC stream, made once with ffmpeg and cached in build/bench-cache) written as AVI 1.0 and
# AVI 2.0 by vekmux and as AVI by ffmpeg -c copy; prints the mean times and MB/s of input.
# Skips (exit 0) when vekmux is not built.
#
#   bench/avi/run.sh [RUNS]        (default 5 runs per command)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
runs=${1:-5}
vekmux=${VEKMUX:-$root/build/normal/cli/vekmux}
cache=$root/build/bench-cache
out=$cache/out-avi
video=$cache/bench-1080p25-60s.h264
audio=$cache/bench-48k-60s.aac

if [ ! -x "$vekmux" ]; then
  echo "bench/avi: skipped: $vekmux is not built (cmake --build build/normal --target vekmux_cli)"
  exit 0
fi
command -v ffmpeg >/dev/null || { echo "bench/avi: skipped: ffmpeg is not installed"; exit 0; }
mkdir -p "$cache" "$out"
if [ ! -s "$video" ]; then
  echo "bench/avi: making $video (once)"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 \
    -c:v libx264 -preset veryfast -b:v 8M -pix_fmt yuv420p -f h264 "$video.tmp"
  mv "$video.tmp" "$video"
fi
if [ ! -s "$audio" ]; then
  echo "bench/avi: making $audio (once)"
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
    -ac 2 -c:a aac -b:a 192k -f adts "$audio.tmp"
  mv "$audio.tmp" "$audio"
fi
[ "${AVI_BENCH_PREPARE_ONLY:-0}" = 1 ] && exit 0
bytes=$(( $(stat -c %s "$video") + $(stat -c %s "$audio") ))

declare -A cmd
cmd[avi1]="'$vekmux' -q --format avi1 -o '$out/vekmux1.avi' '$video' '$audio'"
cmd[avi2]="'$vekmux' -q --format avi2 -o '$out/vekmux2.avi' '$video' '$audio'"
cmd[ffmpeg]="ffmpeg -nostdin -v error -y -i '$video' -i '$audio' -map 0 -map 1 -c copy -f avi '$out/ffmpeg.avi'"
names=(avi1 avi2 ffmpeg)

for n in avi1 avi2; do
  if ! eval "${cmd[$n]}" >/dev/null 2>"$out/$n.err"; then
    echo "bench/avi: vekmux --format $n failed:"; sed 's/^/  /' "$out/$n.err" | head -5; exit 1
  fi
done

mean_time() {
  local c=$1 total=0 start end i
  eval "$c" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    eval "$c" >/dev/null 2>&1
    end=$(date +%s.%N)
    total=$(awk -v a="$total" -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", a + e - s }')
  done
  awk -v a="$total" -v n="$runs" 'BEGIN { printf "%.6f", a / n }'
}

printf 'input: %d bytes (%s + %s), %d runs each\n' "$bytes" "$(basename "$video")" \
  "$(basename "$audio")" "$runs"
printf '%-8s %10s %10s\n' command seconds "MB/s"
declare -A t
for n in "${names[@]}"; do
  t[$n]=$(mean_time "${cmd[$n]}")
  printf '%-8s %10.3f %10.1f\n' "$n" "${t[$n]}" \
    "$(awk -v b="$bytes" -v s="${t[$n]}" 'BEGIN { printf "%.1f", b / s / 1e6 }')"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '\nffmpeg / vekmux avi1: %sx\nffmpeg / vekmux avi2: %sx\n' \
  "$(ratio "${t[ffmpeg]}" "${t[avi1]}")" "$(ratio "${t[ffmpeg]}" "${t[avi2]}")"
