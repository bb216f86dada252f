"""The results of a run: the printed table, the list of targets, the JSON file and the chart."""

from __future__ import annotations

import json
import textwrap
from dataclasses import dataclass
from pathlib import Path

from comparison import Comparison

GAME_OBJECT_LIMIT = 1024  # bytes
LIVE_GAMES_LIMIT = 150e6  # bytes of resident memory for LIVE_GAMES games


@dataclass
class Results:
    mode: str
    machine: dict
    settings: dict
    comparisons: list[Comparison]
    loops: list  # timers of the whole-game loops, for plies per second
    memory: dict
    perft: dict


def duration(ns: float) -> str:
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def targets(results: Results) -> list[tuple[str, str, bool | None]]:
    """(target, what was measured, met) for every target; met is None when not measured."""
    lines = []
    for c in results.comparisons:
        if c.target is None:
            continue
        against = "faster than" if c.kind == "peer" else "the cost of"
        goal = f"{c.operation} {c.target_text()} {against} {c.reference_label}"
        lines.append((goal, c.ratio_text() or c.note, c.met))
    size = results.memory.get("object_bytes")
    lines.append((f"one game object <= {GAME_OBJECT_LIMIT} bytes", f"{size} bytes", size <= GAME_OBJECT_LIMIT))
    live = results.memory.get("live")
    if "rss_delta_bytes" in live:
        rss = live["rss_delta_bytes"]
        lines.append(
            (
                f"{live['games']:,} live games <= {LIVE_GAMES_LIMIT / 1e6:g} MB resident",
                f"{rss / 1e6:.1f} MB",
                rss <= LIVE_GAMES_LIMIT,
            )
        )
    else:
        lines.append(("live games <= 150 MB resident", live.get("skipped", ""), None))
    return lines


def print_report(results: Results) -> None:
    rows = [("operation", "quelmora", "compared with", "its time", "ratio", "target", "")]
    for c in results.comparisons:
        mine = duration(c.subject.median_ns) if c.subject else "-"
        if not c.measured:
            rows.append((c.operation, mine, c.reference_label, "-", "", c.target_text(), "skipped"))
            continue
        status = "" if c.met is None else ("met" if c.met else "MISSED")
        rows.append(
            (
                c.operation,
                mine,
                f"{c.reference_label} ({c.kind})",
                duration(c.reference.median_ns),
                c.ratio_text(),
                c.target_text(),
                status,
            )
        )
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    print(f"\nMedian time per call ({results.mode} mode, {results.settings['rounds']} rounds)")
    for row in rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
    for c in results.comparisons:
        if c.note:
            print(f"note: {c.operation} vs {c.reference_label}: {c.note}")

    print("\nWhole random games (construction included)")
    for timer in results.loops:
        print(
            f"  {timer.name:<46} {1e9 / timer.median_ns:>10,.0f} plies/s, {timer.reps} games"
            f" of {timer.calls_per_round / timer.reps:.0f} plies on average"
        )

    memory = results.memory
    print(f"\nMemory: one game object {memory['object_bytes']} bytes (sys.getsizeof); ", end="")
    live = memory["live"]
    print(
        f"{live['games']:,} live games add {live['rss_delta_bytes'] / 1e6:.1f} MB resident"
        if "rss_delta_bytes" in live
        else live.get("skipped", "")
    )

    perft = results.perft
    if "skipped" in perft:
        print(f"\nC++ core perft: {perft['skipped']}")
    else:
        print(
            f"\nC++ core alone (bench/perft.cpp, {perft['build']}), perft {perft['depth']} from the start "
            f"position: {perft['nodes']:,} nodes ({perft['leaves']:,} leaves) in "
            f"{duration(perft['median_ns'])}, {perft['nodes_per_second'] / 1e6:.1f} M nodes/s"
            " (a node is one listed move played with make_move on a copy)"
        )

    print("\nTargets")
    for goal, measured, met in targets(results):
        verdict = "not measured" if met is None else ("met" if met else "MISSED")
        print(f"  [{verdict:^12}] {goal}: {measured}")


def _timer_json(timer) -> dict | None:
    if timer is None:
        return None
    return {
        "name": timer.name,
        "median_ns_per_call": timer.median_ns,
        "rounds_ns_per_call": timer.samples,
        "calls_per_round": timer.calls_per_round,
    }


def write_json(results: Results, path: Path) -> None:
    document = {
        "mode": results.mode,
        "machine": results.machine,
        "settings": results.settings,
        "comparisons": [
            {
                "operation": c.operation,
                "kind": c.kind,
                "reference": c.reference_label,
                "subject_timer": _timer_json(c.subject),
                "reference_timer": _timer_json(c.reference),
                "ratio": c.ratio,
                "ratio_meaning": "median over rounds of "
                + ("time / floor time" if c.kind == "floor" else "peer time / time (speed-up)"),
                "target": c.target_text() or None,
                "met": c.met,
                "note": c.note or None,
            }
            for c in results.comparisons
        ],
        "self_play_loops": [
            {
                "name": t.name,
                "plies_per_second": 1e9 / t.median_ns,
                "games": t.reps,
                "mean_plies_per_game": t.calls_per_round / t.reps,
            }
            for t in results.loops
        ],
        "memory": results.memory,
        "perft": results.perft,
        "targets": [{"target": g, "measured": m, "met": met} for g, m, met in targets(results)],
    }
    path.write_text(json.dumps(document, indent=2) + "\n")


def _headline(results: Results) -> str:
    live = results.memory["live"]
    lines = [
        f"quelmora benchmark ({results.mode} mode, {results.machine['cpu']}, Python {results.machine['python']})",
        f"one game {results.memory['object_bytes']} bytes; "
        + (
            f"{live['games']:,} live games {live['rss_delta_bytes'] / 1e6:.0f} MB resident"
            if "rss_delta_bytes" in live
            else "live games not measured"
        ),
    ]
    rates = [f"{t.name} {1e9 / t.median_ns:,.0f} plies/s" for t in results.loops]
    if "nodes_per_second" in results.perft:
        rates.append(f"C++ perft {results.perft['nodes_per_second'] / 1e6:.1f} M nodes/s")
    return "\n".join(lines + textwrap.wrap("; ".join(rates), 100, break_on_hyphens=False))


def draw_chart(results: Results, path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter

    measured = [c for c in results.comparisons if c.measured]
    panels = [
        ("floor", "time / CPython floor (lower is better)"),
        ("peer", "speed-up over the peer (higher is better)"),
    ]
    counts = [max(1, sum(c.kind == kind for c in measured)) for kind, _ in panels]
    figure, axes = plt.subplots(2, 1, figsize=(12, 2.5 + 0.5 * sum(counts)), gridspec_kw={"height_ratios": counts})
    for axis, (kind, title) in zip(axes, panels):
        rows = [c for c in measured if c.kind == kind]
        colours = ["tab:gray" if c.met is None else ("tab:green" if c.met else "tab:red") for c in rows]
        positions = range(len(rows))
        axis.barh(positions, [c.ratio for c in rows], color=colours)
        for y, c in zip(positions, rows):
            axis.annotate(f" {c.ratio:.2f}x", (c.ratio, y), va="center", fontsize=8)
            if c.target is not None:
                axis.plot([c.target, c.target], [y - 0.4, y + 0.4], color="black", lw=2)
        axis.set_yticks(list(positions), [f"{c.operation}\nvs {c.reference_label}" for c in rows], fontsize=7)
        axis.invert_yaxis()
        axis.set_xscale("log")
        axis.xaxis.set_major_locator(LogLocator(base=10, subs=(1, 2, 5)))
        axis.xaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}x"))
        axis.xaxis.set_minor_formatter(NullFormatter())
        axis.axvline(1.0, color="gray", lw=0.8, ls="--")
        axis.set_title(f"{title}; black tick: target, green: met, red: missed", fontsize=9)
    figure.suptitle(_headline(results), fontsize=9)
    figure.tight_layout()
    figure.savefig(path, dpi=110, bbox_inches="tight")
    plt.close(figure)
