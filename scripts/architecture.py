"""Draws the layers of src/ and the includes between them as docs/architecture.svg.

    python scripts/architecture.py            # writes docs/architecture.svg
    python scripts/architecture.py --check    # exits 1 if the committed picture is out of date

Each C++ layer is a folder of src/; the module files src/lib.cpp and src/batch_lib.cpp sit on top
of them, and the pure-Python package src/quelmora_rl on top of those. A box counts the layer's
files; an arrow counts the `#include "<layer>/..."` lines (for quelmora_rl: the files importing
quelmora or quelmora_batch) from one layer into a lower one. An include into a higher layer, which
the build refuses, would be drawn in red.
"""

import argparse
import re
import sys
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SRC = ROOT / "src"
OUT = ROOT / "docs" / "architecture.svg"

# Bottom to top: (layer, what it owns).
LAYERS = [
    ("core", "bitboards, position, FEN, UCI, moves and their application"),
    ("perception", "what each player sees and believes"),
    ("game", "the game record: start, apply, the end of the game"),
    ("learning", "observation planes, action index"),
    ("batch", "many games on worker threads, the pool, bytes"),
    ("binding", "the CPython C API: holds, buffers, conversions, errors"),
    ("modules", "src/lib.cpp (quelmora), src/batch_lib.cpp (quelmora_batch)"),
    ("quelmora_rl", "pure Python: environments, bots, arena, records"),
]
RANK = {name: rank for rank, (name, _) in enumerate(LAYERS)}
MODULE_FILES = {"lib.cpp", "batch_lib.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/', re.MULTILINE)
IMPORT = re.compile(r"^\s*(?:import|from)\s+(?:quelmora|quelmora_batch)\b(?!_rl)", re.MULTILINE)


def layer_of(path):
    """The layer of a file of src/, or None for files outside every layer (stubs, maps)."""
    parts = path.relative_to(SRC).parts
    if len(parts) == 1:
        return "modules" if parts[0] in MODULE_FILES else None
    return parts[0] if parts[0] in RANK else None


def read_tree():
    """(files per layer, Counter of (from layer, to layer) include lines between layers)."""
    files, edges = Counter(), Counter()
    for path in sorted(SRC.rglob("*")):
        layer = layer_of(path)
        if layer is None or path.suffix not in {".h", ".cpp", ".py"}:
            continue
        files[layer] += 1
        text = path.read_text()
        if layer == "quelmora_rl":
            if IMPORT.search(text):
                edges[layer, "modules"] += 1
            continue
        for target in INCLUDE.findall(text):
            if target in RANK and target != layer:
                edges[layer, target] += 1
    return files, edges


BOX_X, BOX_W, BOX_H, GAP, LANE, TOP = 20, 430, 46, 22, 16, 20


def box_middle(layer):
    """The y of the middle of a layer's box: the lowest layer at the bottom."""
    return TOP + (len(LAYERS) - 1 - RANK[layer]) * (BOX_H + GAP) + BOX_H / 2


def attachment_points(ordered):
    """{(edge, layer): y} spreading the arrows that leave or reach one box over its height, so that
    no two share a line."""
    points = {}
    for name, _ in LAYERS:
        touching = [edge for edge in ordered if name in edge]
        step = (BOX_H - 8) / max(len(touching), 1)
        for i, edge in enumerate(touching):
            points[edge, name] = round(box_middle(name) - BOX_H / 2 + 4 + step * (i + 0.5), 1)
    return points


def draw(files, edges):
    """The SVG text: one box per layer, one arrow per pair of layers that include each other."""
    ordered = sorted(edges, key=lambda e: (abs(RANK[e[0]] - RANK[e[1]]), -RANK[e[0]], -RANK[e[1]]))
    width = BOX_X + BOX_W + 30 + LANE * len(ordered) + 20
    height = TOP * 2 + len(LAYERS) * (BOX_H + GAP) - GAP
    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif">',
        '<defs><marker id="arrow" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto">'
        '<path d="M0,0 L8,4 L0,8 z" fill="#555"/></marker></defs>',
        f'<rect width="{width}" height="{height}" fill="white"/>',
    ]
    for name, owns in LAYERS:
        y = box_middle(name) - BOX_H / 2
        out.append(
            f'<rect x="{BOX_X}" y="{y}" width="{BOX_W}" height="{BOX_H}" rx="6" fill="#eef3fb" stroke="#3b5b8c"/>'
        )
        out.append(
            f'<text x="{BOX_X + 10}" y="{y + 19}" font-size="14" font-weight="bold">{name}'
            f'<tspan font-weight="normal" font-size="12"> \u2014 {files[name]} files</tspan></text>'
        )
        out.append(f'<text x="{BOX_X + 10}" y="{y + 37}" font-size="11" fill="#333">{owns}</text>')
    right = BOX_X + BOX_W
    ends = attachment_points(ordered)
    for lane, edge in enumerate(ordered):
        source, target = edge
        x = right + 30 + LANE * lane
        y1, y2 = ends[edge, source], ends[edge, target]
        colour = "#555" if RANK[target] < RANK[source] else "#c0392b"
        out.append(
            f'<path d="M{right},{y1} H{x} V{y2} H{right + 2}" fill="none" stroke="{colour}" '
            'stroke-width="1.2" marker-end="url(#arrow)"/>'
        )
        out.append(
            f'<text x="{x + 3}" y="{y1 + 12 if y2 > y1 else y1 - 4}" font-size="10" fill="{colour}">'
            f"{edges[source, target]}</text>"
        )
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed picture, write nothing")
    args = parser.parse_args()
    picture = draw(*read_tree())
    if args.check:
        if OUT.read_text() != picture:
            sys.exit(f"{OUT.relative_to(ROOT)} is out of date: run python scripts/architecture.py")
        return
    OUT.write_text(picture)
    print(f"wrote {OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
