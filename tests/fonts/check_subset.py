#!/usr/bin/python3
"""check_subset.py SOURCE SUBSET KEEPMAP FORMAT

Judges a subset font with fontTools against its source: checksums, every character map,
the outline bytes and metrics of every glyph, maxp as fontTools recomputes it. KEEPMAP
holds one byte per source glyph (0: dropped). FORMAT 0 keeps the glyph numbering; 1 and 2
number the kept glyphs densely in glyf/loca/hmtx/maxp (cmap keeps the source numbers); 3
is a plain subset after the glyph compactor: dense numbers everywhere, no dttf table.
Prints one JSON object: {"problems": [...], "glyphs": N, "mappings": N}.
"""
import io
import json
import struct
import sys

from fontTools.ttLib import TTFont


def table_checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def raw_glyphs(font, raw):
    """The bytes of every glyph, cut by loca from the file as it is."""
    n = font["maxp"].numGlyphs
    long_loca = font["head"].indexToLocFormat
    loca = font.reader["loca"]
    glyf = font.reader["glyf"]
    if long_loca:
        offs = struct.unpack(">%dI" % (n + 1), loca[: 4 * (n + 1)])
    else:
        offs = [2 * v for v in struct.unpack(">%dH" % (n + 1), loca[: 2 * (n + 1)])]
    return [glyf[offs[i] : offs[i + 1]] for i in range(n)]


def cmaps_by_id(font):
    out = {}
    for t in font["cmap"].tables:
        m = {}
        for code, name in t.cmap.items():
            gid = font.getGlyphID(name)
            if gid:
                m[code] = gid
        out[(t.platformID, t.platEncID)] = (t.format, m)
    return out


def xml_round_trip(path, problems):
    try:
        xml = io.StringIO()
        TTFont(path).saveXML(xml)
        back = TTFont()
        back.importXML(io.StringIO(xml.getvalue()))
        back.save(io.BytesIO())
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        problems.append("XML round trip: %s" % e)


def main():
    src_path, sub_path, keep_path, fmt = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    problems = []
    raw = open(sub_path, "rb").read()
    keep = open(keep_path, "rb").read()

    # Checksums of every table and of the whole font.
    num_tables = struct.unpack(">H", raw[4:6])[0]
    for i in range(num_tables):
        tag, csum, off, length = struct.unpack(">4sIII", raw[12 + 16 * i : 28 + 16 * i])
        data = raw[off : off + length]
        if tag == b"head":
            data = data[:8] + b"\0\0\0\0" + data[12:]
        if off % 4:
            problems.append("%s at unaligned offset %d" % (tag.decode(), off))
        if table_checksum(data) != csum:
            problems.append("checksum of %s" % tag.decode())
    if table_checksum(raw) != 0xB1B0AFBA:
        problems.append("whole-font checksum %08x" % table_checksum(raw))

    src = TTFont(src_path)
    sub = TTFont(sub_path)
    kept = [g for g in range(len(keep)) if keep[g]]
    n_src = src["maxp"].numGlyphs
    # Dense index -> source index.
    if fmt == 0:
        mapping = list(range(n_src))
        if sub["maxp"].numGlyphs != n_src:
            problems.append("numGlyphs %d, source %d" % (sub["maxp"].numGlyphs, n_src))
    else:
        mapping = kept
        if sub["maxp"].numGlyphs != len(kept):
            problems.append("numGlyphs %d, kept %d" % (sub["maxp"].numGlyphs, len(kept)))
    if fmt in (1, 2):
        dttf = sub.reader["dttf"]
        count = struct.unpack(">H", dttf[16:18])[0]
        listed = list(struct.unpack(">%dH" % count, dttf[18 : 18 + 2 * count]))
        if listed != kept:
            problems.append("dttf lists other glyphs than the keep map")

    # Outline bytes and metrics.
    src_glyphs = raw_glyphs(src, None)
    sub_glyphs = raw_glyphs(sub, None)
    src_order, sub_order = src.getGlyphOrder(), sub.getGlyphOrder()
    for i, g in enumerate(mapping):
        if i >= len(sub_glyphs):
            break
        want = src_glyphs[g] if (keep[g] and g < len(src_glyphs)) else b""
        got = sub_glyphs[i]
        if fmt == 3 and want[:2] == b"\xff\xff":
            # Composites name their components by the new numbers: compare the outlines.
            a = src["glyf"][src_order[g]].getCoordinates(src["glyf"])
            b = sub["glyf"][sub_order[i]].getCoordinates(sub["glyf"])
            if list(a[0]) != list(b[0]) or list(a[1]) != list(b[1]):
                problems.append("composite %d (source %d) draws differently" % (i, g))
            want = got
        if want and len(want) % 2:
            want += b"\0"
        if got != want:
            problems.append("glyph %d (source %d): %d bytes, want %d" % (i, g, len(got), len(want)))
        if keep[g] and g < n_src:
            if sub["hmtx"][sub_order[i]] != src["hmtx"][src_order[g]]:
                problems.append("hmtx of glyph %d (source %d)" % (i, g))

    # Character maps: exactly the source mappings that lead to kept glyphs.
    mappings = 0
    src_maps, sub_maps = cmaps_by_id(src), cmaps_by_id(sub)
    new_index = {g: i for i, g in enumerate(mapping)}
    if fmt == 3:
        # The compactor keeps the first platform-3 subtable, with the new numbers.
        src_maps = {k: (f, {c: new_index[g] for c, g in m.items() if g in new_index and keep[g]})
                    for k, (f, m) in src_maps.items() if k in sub_maps}
    elif set(src_maps) != set(sub_maps):
        problems.append("cmap subtables %s, source %s" % (sorted(sub_maps), sorted(src_maps)))
    for key, (format_, m) in sub_maps.items():
        if key not in src_maps:
            continue
        want = src_maps[key][1] if fmt == 3 else {
            c: g for c, g in src_maps[key][1].items() if g < len(keep) and keep[g]}
        if m != want:
            missing = sorted(set(want) - set(m))[:5]
            extra = sorted(set(m) - set(want))[:5]
            wrong = sorted(c for c in set(m) & set(want) if m[c] != want[c])[:5]
            problems.append("cmap %s format %d: missing %s extra %s wrong %s"
                            % (key, format_, missing, extra, wrong))
        mappings += len(m)

    def source_name(name):
        """The source glyph a glyph of the subset stands for."""
        return src_order[mapping[sub.getGlyphID(name)]]

    if fmt == 3 and "EBDT" in src:
        # Bitmaps: every kept glyph's image, found under its new number, components too.
        if "EBDT" not in sub:
            problems.append("the bitmaps are gone")
        else:
            for si, (sstrike, bstrike) in enumerate(zip(src["EBDT"].strikeData, sub["EBDT"].strikeData)):
                for sname, sb in sstrike.items():
                    g = src.getGlyphID(sname)
                    if not keep[g]:
                        continue
                    name = sub_order[new_index[g]]
                    bm = bstrike.get(name)
                    if bm is None:
                        problems.append("strike %d lost the bitmap of %s" % (si, sname))
                        continue
                    if getattr(bm, "imageData", None) != getattr(sb, "imageData", None):
                        problems.append("strike %d: the image of %s differs" % (si, sname))
                    comps = [source_name(c.name) for c in getattr(bm, "componentArray", [])]
                    if comps != [c.name for c in getattr(sb, "componentArray", [])]:
                        problems.append("strike %d: components of %s are %s" % (si, sname, comps))
                for name in bstrike:
                    if not keep[mapping[sub.getGlyphID(name)]]:
                        problems.append("strike %d holds dropped glyph %s" % (si, name))
    if fmt == 3:
        # Kerning pairs: the source pairs between kept glyphs, in the new numbers.
        if "kern" in sub:
            for st in sub["kern"].kernTables:
                if getattr(st, "format", None) != 0:
                    continue
                for (l, r), v in st.kernTable.items():
                    sl, sr = source_name(l), source_name(r)
                    if not any(getattr(t, "format", None) == 0 and t.kernTable.get((sl, sr)) == v
                               for t in src["kern"].kernTables):
                        problems.append("kern pair %s %s %d not in the source" % (l, r, v))
        xml_round_trip(sub_path, problems)
    # maxp as fontTools recomputes it, and a full XML round trip. The dense formats keep
    # the source numbers inside composite glyphs until their numbering is compacted, so
    # fontTools can only expand the outlines of the plain format.
    if fmt == 0:
        maxp = sub["maxp"]
        names = ("numGlyphs", "maxPoints", "maxContours", "maxCompositePoints",
                 "maxCompositeContours", "maxComponentElements", "maxComponentDepth")
        stored = {k: getattr(maxp, k) for k in names}
        glyf = sub["glyf"]
        longest = max([len(sub.reader[t]) for t in ("fpgm", "prep") if t in sub.reader] + [0])
        for name in sub.getGlyphOrder():
            g = glyf[name]  # expands the glyph
            if hasattr(g, "program"):
                longest = max(longest, len(g.program.getBytecode()))
        maxp.recalc(sub)
        for k, v in stored.items():
            if getattr(maxp, k) != v:
                problems.append("maxp.%s %d, fontTools recomputes %d" % (k, v, getattr(maxp, k)))
        if maxp.maxSizeOfInstructions < longest:
            problems.append("maxSizeOfInstructions %d below %d" % (maxp.maxSizeOfInstructions, longest))
        xml_round_trip(sub_path, problems)

    print(json.dumps({"problems": problems, "glyphs": len(mapping), "mappings": mappings}))


if __name__ == "__main__":
    main()
