#!/usr/bin/env bash
# Times pyftsubset (fonttools) on the input of bench_fonts: DejaVu Sans cut to the same 200
# characters, with hinting and layout tables kept as the plain format keeps them.
set -euo pipefail
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/chars.txt" <<'PY'
import sys
chars = [chr(c) for c in range(0x21, 0x7F)][:94] + [chr(c) for c in range(0xC0, 0x100)][:56]
chars += [chr(c) for c in range(0x410, 0x450)][:30] + [chr(c) for c in range(0x3B1, 0x3CA)][:20]
assert len(chars) == 200
open(sys.argv[1], "w", encoding="utf-8").write("".join(chars))
PY
runs=${1:-10}
start=$(date +%s.%N)
for _ in $(seq "$runs"); do
  pyftsubset "$font" --text-file="$work/chars.txt" --output-file="$work/out.ttf" \
    --layout-features='*' --hinting --notdef-outline 2>/dev/null
done
end=$(date +%s.%N)
echo "pyftsubset: $(echo "($end - $start) * 1000 / $runs" | bc -l | cut -c1-7) ms per run (process start included), $(stat -c %s "$work/out.ttf") bytes"
# The same in one process, loading and saving included, without the interpreter's start.
/usr/bin/python3 - "$font" "$work/chars.txt" "$runs" <<'PY'
import io, sys, time
import logging
logging.disable(logging.WARNING)
from fontTools import subset
from fontTools.ttLib import TTFont
font_path, text, runs = sys.argv[1], open(sys.argv[2], encoding="utf-8").read(), int(sys.argv[3])
options = subset.Options(layout_features=["*"], hinting=True, notdef_outline=True)
start = time.perf_counter()
for _ in range(runs):
    font = TTFont(font_path)
    s = subset.Subsetter(options)
    s.populate(text=text)
    s.subset(font)
    font.save(io.BytesIO())
print("pyftsubset in process: %.1f ms per run" % ((time.perf_counter() - start) * 1000 / runs))
PY
