#!/usr/bin/env bash
# Mux benchmark: a 1080p 25 fps 60 s H.264 stream and a 60 s AAC stream (made once with ffmpeg
# and cached in build/bench-cache), muxed by vekmux, by mkvmerge and by ffmpeg -c copy, and
# copied with cp; prints the times, the ratios and vekmux's instruction count per input byte
# (callgrind). Skips (exit 0) when vekmux is not built or cannot mux the pair yet.
#
#   bench/mux/run.sh [RUNS]        (default 5 runs per command)
#   VEKMUX=path/to/vekmux bench/mux/run.sh
#
# hyperfine is used when installed, else a loop timed with date +%s.%N (the mean is printed).
# ffmpeg writes MP4 here: its Matroska muxer refuses raw H.264 without timestamps.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
runs=${1:-5}
vekmux=${VEKMUX:-$root/build/normal/cli/vekmux}
cache=$root/build/bench-cache
out=$cache/out
video=$cache/bench-1080p25-60s.h264
audio=$cache/bench-48k-60s.aac

if [ ! -x "$vekmux" ]; then
  echo "bench/mux: skipped: $vekmux is not built (cmake --build build/normal --target vekmux_cli)"
  exit 0
fi
for tool in ffmpeg mkvmerge; do
  command -v "$tool" >/dev/null || { echo "bench/mux: skipped: $tool is not installed"; exit 0; }
done

mkdir -p "$cache" "$out"
if [ ! -s "$video" ]; then
  echo "bench/mux: making $video (once)"
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 \
    -c:v libx264 -preset veryfast -b:v 8M -pix_fmt yuv420p -f h264 "$video.tmp"
  mv "$video.tmp" "$video"
fi
if [ ! -s "$audio" ]; then
  echo "bench/mux: making $audio (once)"
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
    -ac 2 -c:a aac -b:a 192k -f adts "$audio.tmp"
  mv "$audio.tmp" "$audio"
fi
bytes=$(( $(stat -c %s "$video") + $(stat -c %s "$audio") ))

cmd_vekmux="'$vekmux' -q -o '$out/vekmux.mkv' '$video' '$audio'"
cmd_mkvmerge="mkvmerge -q -o '$out/mkvmerge.mkv' '$video' '$audio'"
cmd_ffmpeg="ffmpeg -nostdin -v error -y -i '$video' -i '$audio' -map 0 -map 1 -c copy '$out/ffmpeg.mp4'"
cmd_cp="cp '$video' '$audio' '$out/'"

if ! eval "$cmd_vekmux" >/dev/null 2>"$out/vekmux.err" ||
   [ "$(mkvmerge -J "$out/vekmux.mkv" 2>/dev/null | grep -c '"codec_id"')" -lt 2 ]; then
  echo "bench/mux: skipped: vekmux cannot mux the pair yet:"
  sed 's/^/  /' "$out/vekmux.err" | head -5
  exit 0
fi

# Mean wall time in seconds of one command over $runs runs (after one warm-up run).
mean_time() {
  local cmd=$1 total=0 start end i
  eval "$cmd" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s.%N)
    eval "$cmd" >/dev/null 2>&1
    end=$(date +%s.%N)
    total=$(awk -v a="$total" -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", a + e - s }')
  done
  awk -v a="$total" -v n="$runs" 'BEGIN { printf "%.6f", a / n }'
}

declare -A t
names=(vekmux mkvmerge ffmpeg cp)
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs "$runs" --export-json "$out/hyperfine.json" \
    -n vekmux "$cmd_vekmux" -n mkvmerge "$cmd_mkvmerge" -n ffmpeg "$cmd_ffmpeg" -n cp "$cmd_cp"
  for n in "${names[@]}"; do
    t[$n]=$(python3 -c "import json,sys; r=[x for x in json.load(open(sys.argv[1]))['results'] if x['command']==sys.argv[2]][0]; print(r['mean'])" "$out/hyperfine.json" "$n")
  done
else
  echo "bench/mux: hyperfine not installed; timing $runs runs per command with date"
  for n in "${names[@]}"; do
    var=cmd_$n
    t[$n]=$(mean_time "${!var}")
  done
fi

printf '\ninput: %d bytes (%s + %s)\n' "$bytes" "$(basename "$video")" "$(basename "$audio")"
printf '%-10s %10s\n' command "seconds"
for n in "${names[@]}"; do printf '%-10s %10.3f\n' "$n" "${t[$n]}"; done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '\nmkvmerge / vekmux: %sx   (target: at least 2)\n' "$(ratio "${t[mkvmerge]}" "${t[vekmux]}")"
printf 'ffmpeg / vekmux:   %sx\n' "$(ratio "${t[ffmpeg]}" "${t[vekmux]}")"
printf 'vekmux / cp:       %sx   (target: at most 3)\n' "$(ratio "${t[vekmux]}" "${t[cp]}")"
printf 'mkvmerge / cp:     %sx\n' "$(ratio "${t[mkvmerge]}" "${t[cp]}")"

if command -v valgrind >/dev/null; then
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
    "$vekmux" -q -o "$out/callgrind.mkv" "$video" "$audio" 2>"$out/callgrind.err" >/dev/null
  instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/callgrind.err" | tail -1)
  if [ -n "$instructions" ]; then
    printf '\ncallgrind: %d instructions, %s per input byte\n' "$instructions" \
      "$(ratio "$instructions" "$bytes")"
  fi
else
  echo "bench/mux: valgrind not installed: no instruction count"
fi
