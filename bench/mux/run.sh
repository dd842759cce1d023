#!/usr/bin/env bash
# Mux benchmark. Cases made once with ffmpeg and cached in build/bench-cache:
#   pair:  a 1080p 25 fps 60 s H.264 stream at 6 Mbit/s and a 60 s AAC stream;
#   audio: 10 minutes of AAC alone;
#   long:  the pair joined to 1, 10 and 30 minutes (the streams repeated), to show that peak
#          memory and page faults do not grow with the input's length (vekmux only);
#   tracks: the 1080p stream and 24 AAC streams of 60 s (each its own tone), as many tracks;
#   stream: the pair joined to 10 minutes muxed by the two example hosts, stream mode (the
#          host pushes 64 KiB pieces through copy_bytes) against file mode, timed side by side
#          (built with cc against this build's library; skipped without cc).
#   ps:    a 200 MB DVD title (-target pal-dvd: MPEG-2, AC-3, MP2) muxed as a program stream,
#          against vekmux muxing the same three elementary streams taken out of it (target: at
#          most 1.15 times as long).
# Each case is muxed by vekmux and by mkvmerge (and by ffmpeg -c copy into MP4, since its
# Matroska muxer refuses raw H.264 without timestamps) and its inputs are copied with cp. Every
# command writes a new file in every run: its previous output is removed before each run, so no
# tool is timed truncating an old file. Prints the mean times, the ratios, and for vekmux its
# instructions per input byte (callgrind), payload bytes copied in user space per input byte (an
# LD_PRELOAD counter over memcpy and memmove, bench/mux/copycount.c, when cc is installed; copies
# inside the C library such as stdio's are not seen), peak RSS and page faults (/usr/bin/time)
# and system calls per MB (strace -c). Skips (exit 0) when vekmux is not built or cannot mux a
# case yet.
#
#   bench/mux/run.sh [RUNS]          (default 5 runs per command)
#   VEKMUX=path/to/vekmux bench/mux/run.sh
#   BENCH_CASES="pair" bench/mux/run.sh      (cases: pair audio long tracks stream ps)
#
# hyperfine is used when installed, else a loop timed with date +%s.%N (the mean is printed).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
runs=${1:-5}
vekmux=${VEKMUX:-$root/build/normal/cli/vekmux}
cache=$root/build/bench-cache
out=$cache/out
cases=${BENCH_CASES:-pair audio long tracks stream ps}

if [ ! -x "$vekmux" ]; then
  echo "bench/mux: skipped: $vekmux is not built (cmake --build build/normal --target vekmux_cli)"
  exit 0
fi
for tool in ffmpeg mkvmerge; do
  command -v "$tool" >/dev/null || { echo "bench/mux: skipped: $tool is not installed"; exit 0; }
done
mkdir -p "$cache" "$out"

# make FILE ffmpeg-arguments...: makes a cached input once.
make_input() {
  local file=$1; shift
  [ -s "$file" ] && return 0
  echo "bench/mux: making $file (once)"
  ffmpeg -nostdin -v error -y "$@" "$file.tmp"
  mv "$file.tmp" "$file"
}
video=$cache/bench-1080p25-60s-6M.h264
audio=$cache/bench-48k-60s.aac
audio10=$cache/bench-48k-600s.aac
make_input "$video" -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 \
  -c:v libx264 -preset veryfast -b:v 6M -maxrate 6M -bufsize 12M -pix_fmt yuv420p -f h264
make_input "$audio" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
  -ac 2 -c:a aac -b:a 192k -f adts
make_input "$audio10" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=600" \
  -ac 2 -c:a aac -b:a 192k -f adts

tracks=()
for i in $(seq 1 24); do
  f=$cache/bench-48k-60s-t$i.aac
  case " $cases " in
    *" tracks "*)
      make_input "$f" -f lavfi -i "sine=frequency=$((200 + i * 37)):sample_rate=48000:duration=60" \
        -ac 2 -c:a aac -b:a 192k -f adts ;;
  esac
  tracks+=("$f")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

copycount=""
if command -v cc >/dev/null; then
  copycount=$cache/copycount.so
  if [ ! -s "$copycount" ] || [ bench/mux/copycount.c -nt "$copycount" ]; then
    cc -O2 -fno-builtin -fno-tree-loop-distribute-patterns -shared -fPIC \
      -o "$copycount" bench/mux/copycount.c || copycount=""
  fi
fi

# copies_per_byte OUTPUT BYTES INPUT...: payload bytes vekmux copies per input byte.
copies_per_byte() {
  local output=$1 bytes=$2; shift 2
  [ -n "$copycount" ] || return 0
  rm -f "$output"
  COPYCOUNT_OUT="$output.copies" LD_PRELOAD="$copycount" "$vekmux" -q -o "$output" "$@"
  printf 'vekmux user-space copies: %s per input byte\n' "$(ratio "$(cat "$output.copies")" "$bytes")"
}

# Mean wall time in seconds of one command over $runs runs (after one warm-up run), running
# the preparation command before each run.
mean_time() {
  local prep=$1 cmd=$2 total=0 start end i
  eval "$prep"; eval "$cmd" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    eval "$prep"
    start=$(date +%s.%N)
    eval "$cmd" >/dev/null 2>&1
    end=$(date +%s.%N)
    total=$(awk -v a="$total" -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", a + e - s }')
  done
  awk -v a="$total" -v n="$runs" 'BEGIN { printf "%.6f", a / n }'
}

# run_case NAME TARGET_MKVMERGE TARGET_CP INPUT...
run_case() {
  local name=$1 target_mkvmerge=$2 target_cp=$3; shift 3
  local inputs=("$@") quoted="" bytes=0 f dir=$out/$name
  mkdir -p "$dir"
  for f in "${inputs[@]}"; do
    quoted+=" '$f'"
    bytes=$((bytes + $(stat -c %s "$f")))
  done
  local maps="" i
  for i in "${!inputs[@]}"; do maps+=" -map $i"; done
  local ffin=""
  for f in "${inputs[@]}"; do ffin+=" -i '$f'"; done

  declare -A cmd prep
  cmd[vekmux]="'$vekmux' -q -o '$dir/vekmux.mkv'$quoted"
  cmd[mkvmerge]="mkvmerge -q -o '$dir/mkvmerge.mkv'$quoted"
  cmd[ffmpeg]="ffmpeg -nostdin -v error -y$ffin$maps -c copy '$dir/ffmpeg.mp4'"
  cmd[cp]="cp$quoted '$dir/cp/'"
  prep[vekmux]="rm -f '$dir/vekmux.mkv'"
  prep[mkvmerge]="rm -f '$dir/mkvmerge.mkv'"
  prep[ffmpeg]="rm -f '$dir/ffmpeg.mp4'"
  prep[cp]="rm -rf '$dir/cp' && mkdir '$dir/cp'"

  eval "${prep[vekmux]}"
  if ! eval "${cmd[vekmux]}" >/dev/null 2>"$dir/vekmux.err" ||
     [ "$(mkvmerge -J "$dir/vekmux.mkv" 2>/dev/null | grep -c '"codec_id"')" -lt "${#inputs[@]}" ]; then
    echo "bench/mux: $name skipped: vekmux cannot mux it yet:"
    sed 's/^/  /' "$dir/vekmux.err" | head -5
    return 0
  fi

  local names=(vekmux mkvmerge ffmpeg cp) n
  declare -A t
  echo
  echo "== $name: $bytes input bytes ($(for f in "${inputs[@]}"; do basename "$f"; done | paste -sd+))"
  if command -v hyperfine >/dev/null; then
    local args=()
    for n in "${names[@]}"; do args+=(--prepare "${prep[$n]}" -n "$n" "${cmd[$n]}"); done
    hyperfine --warmup 1 --runs "$runs" --export-json "$dir/hyperfine.json" "${args[@]}"
    for n in "${names[@]}"; do
      t[$n]=$(python3 -c "import json,sys; r=[x for x in json.load(open(sys.argv[1]))['results'] if x['command']==sys.argv[2]][0]; print(r['mean'])" "$dir/hyperfine.json" "$n")
    done
  else
    echo "bench/mux: hyperfine not installed; timing $runs runs per command with date"
    for n in "${names[@]}"; do t[$n]=$(mean_time "${prep[$n]}" "${cmd[$n]}"); done
  fi

  printf '%-10s %10s\n' command seconds
  for n in "${names[@]}"; do printf '%-10s %10.3f\n' "$n" "${t[$n]}"; done
  printf 'vekmux / mkvmerge: %s   (target: at most %s)\n' "$(ratio "${t[vekmux]}" "${t[mkvmerge]}")" "$target_mkvmerge"
  printf 'vekmux / cp:       %s   (target: at most %s)\n' "$(ratio "${t[vekmux]}" "${t[cp]}")" "$target_cp"
  printf 'vekmux / ffmpeg:   %s\n' "$(ratio "${t[vekmux]}" "${t[ffmpeg]}")"

  local mb
  mb=$(awk -v b="$bytes" 'BEGIN { printf "%.3f", b / 1048576 }')
  if [ -x /usr/bin/time ]; then
    eval "${prep[vekmux]}"
    /usr/bin/time -f '%M %R %F' -o "$dir/time.txt" "$vekmux" -q -o "$dir/vekmux.mkv" "${inputs[@]}"
    read -r rss minor major <"$dir/time.txt"
    printf 'vekmux peak RSS: %d KiB; page faults: %d minor, %d major\n' "$rss" "$minor" "$major"
    eval "${prep[mkvmerge]}"
    /usr/bin/time -f '%M' -o "$dir/time.txt" mkvmerge -q -o "$dir/mkvmerge.mkv" "${inputs[@]}" >/dev/null
    printf 'mkvmerge peak RSS: %d KiB\n' "$(cat "$dir/time.txt")"
  fi
  if command -v strace >/dev/null; then
    eval "${prep[vekmux]}"
    strace -c -f -o "$dir/strace.txt" "$vekmux" -q -o "$dir/vekmux.mkv" "${inputs[@]}"
    local calls
    calls=$(awk '$NF == "total" { print (NF == 6 ? $4 : $(NF-1)) }' "$dir/strace.txt")
    [ -n "$calls" ] && printf 'vekmux system calls: %d, %s per input MB\n' "$calls" "$(ratio "$calls" "$mb")"
  fi
  copies_per_byte "$dir/vekmux.mkv" "$bytes" "${inputs[@]}"
  if command -v valgrind >/dev/null; then
    eval "${prep[vekmux]}"
    valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
      "$vekmux" -q -o "$dir/vekmux.mkv" "${inputs[@]}" 2>"$dir/callgrind.err" >/dev/null
    local instructions
    instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$dir/callgrind.err" | tail -1)
    [ -n "$instructions" ] && printf 'callgrind: %d instructions, %s per input byte\n' \
      "$instructions" "$(ratio "$instructions" "$bytes")"
  else
    echo "bench/mux: valgrind not installed: no instruction count"
  fi
}

# The pair joined to 1, 10 and 30 minutes: vekmux's time, peak RSS, page faults and copies.
run_long() {
  local dir=$out/long minutes v a
  mkdir -p "$dir"
  echo
  echo "== long: the pair joined to 1, 10 and 30 minutes"
  printf '%-8s %12s %10s %14s %12s\n' minutes 'input MB' seconds 'peak RSS KiB' 'minor faults'
  for minutes in 1 10 30; do
    v=$cache/bench-pair-${minutes}m.h264
    a=$cache/bench-pair-${minutes}m.aac
    if [ ! -s "$v" ] || [ ! -s "$a" ]; then
      for ((i = 0; i < minutes; i++)); do cat "$video"; done >"$v.tmp" && mv "$v.tmp" "$v"
      for ((i = 0; i < minutes; i++)); do cat "$audio"; done >"$a.tmp" && mv "$a.tmp" "$a"
    fi
    local bytes=$(($(stat -c %s "$v") + $(stat -c %s "$a")))
    rm -f "$dir/out.mkv"
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -f '%e %M %R' -o "$dir/time.txt" "$vekmux" -q -o "$dir/out.mkv" "$v" "$a"
      read -r seconds rss minor <"$dir/time.txt"
      printf '%-8s %12s %10s %14s %12s\n' "$minutes" \
        "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')" "$seconds" "$rss" "$minor"
    fi
    copies_per_byte "$dir/out.mkv" "$bytes" "$v" "$a"
    rm -f "$dir/out.mkv"
  done
}

# Stream mode against file mode on the pair joined to 10 minutes, through the example hosts.
run_stream() {
  local dir=$out/stream v=$cache/bench-pair-10m.h264 a=$cache/bench-pair-10m.aac lib
  command -v cc >/dev/null || { echo "bench/mux: stream skipped: no cc"; return 0; }
  lib=$(dirname "$vekmux")/../mux
  local generated
  generated=$(dirname "$vekmux")/../include  # the build's generated public headers
  mkdir -p "$dir"
  if [ ! -s "$v" ] || [ ! -s "$a" ]; then
    for ((i = 0; i < 10; i++)); do cat "$video"; done >"$v.tmp" && mv "$v.tmp" "$v"
    for ((i = 0; i < 10; i++)); do cat "$audio"; done >"$a.tmp" && mv "$a.tmp" "$a"
  fi
  for e in file_mode stream_mode; do
    cc -O2 -std=c99 -I include -I "$generated" "examples/$e.c" -L "$lib" -Wl,-rpath,"$(cd "$lib" && pwd)" \
      -lvekmux -o "$dir/$e" || { echo "bench/mux: stream skipped: $e does not build"; return 0; }
  done
  echo
  echo "== stream: stream mode against file mode, the pair joined to 10 minutes"
  hyperfine --warmup 1 --runs "$runs" --export-json "$dir/hyperfine.json" \
    --prepare "rm -f '$dir/file.mkv'" -n file "'$dir/file_mode' '$dir/file.mkv' '$v' '$a'" \
    --prepare "rm -f '$dir/stream.mkv'" -n stream "'$dir/stream_mode' '$dir/stream.mkv' '$v' '$a'"
  local tf ts
  tf=$(python3 -c "import json,sys; print([x for x in json.load(open(sys.argv[1]))['results'] if x['command']=='file'][0]['mean'])" "$dir/hyperfine.json")
  ts=$(python3 -c "import json,sys; print([x for x in json.load(open(sys.argv[1]))['results'] if x['command']=='stream'][0]['mean'])" "$dir/hyperfine.json")
  printf 'stream mode / file mode: %s   (target: at most 1.15)\n' "$(ratio "$ts" "$tf")"
  rm -f "$dir/file.mkv" "$dir/stream.mkv"
}

# A program stream against its own elementary streams, both muxed by vekmux.
run_ps() {
  local dir=$out/ps vob=$cache/bench-dvd-200s.vob
  make_input "$vob" -f lavfi -i testsrc2=size=720x576:rate=25:duration=200 -f lavfi \
    -i "sine=frequency=440:sample_rate=48000:duration=200" -map 0:v -map 1:a -map 1:a \
    -target pal-dvd -b:v 7000k -c:a:0 ac3 -b:a:0 448k -c:a:1 mp2 -b:a:1 192k -f dvd
  local es=("$cache/bench-dvd-200s.m2v" "$cache/bench-dvd-200s.ac3" "$cache/bench-dvd-200s.mp2")
  if [ ! -s "${es[0]}" ] || [ ! -s "${es[1]}" ] || [ ! -s "${es[2]}" ]; then
    ffmpeg -nostdin -v quiet -y -i "$vob" -map 0:v -c copy -f mpeg2video "${es[0]}" \
      -map 0:a:0 -c copy -f ac3 "${es[1]}" -map 0:a:1 -c copy -f mp2 "${es[2]}"
  fi
  mkdir -p "$dir"
  local quoted="" f
  for f in "${es[@]}"; do quoted+=" '$f'"; done
  rm -f "$dir/ps.mkv"
  if ! "$vekmux" -q -o "$dir/ps.mkv" "$vob" 2>"$dir/ps.err" ||
     [ "$(mkvmerge -J "$dir/ps.mkv" 2>/dev/null | grep -c '"codec_id"')" -lt 3 ]; then
    echo "bench/mux: ps skipped: vekmux cannot mux it yet:"
    sed 's/^/  /' "$dir/ps.err" | head -5
    return 0
  fi
  local t_ps t_es
  t_ps=$(mean_time "rm -f '$dir/ps.mkv'" "'$vekmux' -q -o '$dir/ps.mkv' '$vob'")
  t_es=$(mean_time "rm -f '$dir/es.mkv'" "'$vekmux' -q -o '$dir/es.mkv'$quoted")
  echo
  echo "== ps: $(stat -c %s "$vob") bytes of program stream, its elementary streams muxed alone"
  printf '%-22s %10.3f\n' "program stream" "$t_ps" "elementary streams" "$t_es"
  printf 'program stream / elementary streams: %s   (target: at most 1.15)\n' "$(ratio "$t_ps" "$t_es")"
  rm -f "$dir/ps.mkv" "$dir/es.mkv"
}

for c in $cases; do
  case $c in
    pair) run_case pair 0.25 2.5 "$video" "$audio" ;;
    audio) run_case audio 0.25 4 "$audio10" ;;
    long) run_long ;;
    tracks) run_case tracks 0.2 2.5 "$video" "${tracks[@]}" ;;
    stream)
      if command -v hyperfine >/dev/null; then run_stream; else echo "bench/mux: stream skipped: no hyperfine"; fi ;;
    ps) run_ps ;;
    *) echo "bench/mux: unknown case $c" >&2; exit 2 ;;
  esac
done
