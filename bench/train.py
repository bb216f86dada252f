"""How far the trainer gets from scratch: win rates against greedy after 30 minutes of training
and against search after 60, and the environment's share of the trainer's time.

    python bench/train.py --out runs/bench                 # 30 + 30 minutes, then the matches
    python bench/train.py --out runs/bench --skip-training # the matches of an earlier run again
    python bench/train.py --out runs/share --share-only 8  # 8 minutes from scratch: the share alone

It trains with `python -m quelmora_rl.train`'s defaults (CPU, all cores unless --torch-threads)
to `--first` minutes, keeps that checkpoint as DIR/at-30.pt and plays it against greedy, goes on
to `--second` minutes (DIR/at-60.pt) and plays that against search: `--games` games each,
colours alternating, a game of `--max-plies` plies a draw. The network plays its most probable
move. The search games go through the arena on one process per core; each record goes to
DIR/search.jsonl as it ends, so a match cut short still has its games.

The environment's share is the time of `GameBatch.step` (and the resets) and of the built-in
bots' choices over the trainer's wall time (rollouts and updates; ratings not counted), from the
`seconds` and `wall` of DIR/log.jsonl's updates; the other parts (the league's networks, the
network's own moves, the rest of the rollout, the updates) are printed beside it, with the
median and range of the share over single updates. `--share-only MINUTES` trains that long from
scratch in a new DIR, without ratings or matches, and reports the share alone (DIR/share.json);
`--opponents` is the trainer's schedule, e.g. `--opponents greedy=1,random=1` for the built-in
bots alone, and `--material` its reward a pawn of material won. Figures come with their 95%
intervals; the load average is printed before and after, since a shared machine trains less in
the same minutes. On a machine that other work shares, run it as `OMP_WAIT_POLICY=PASSIVE
python bench/train.py ...`: torch's threads then sleep while they wait instead of spinning
against the working ones (docs/training.md).
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import math
import os
import shutil
import sys
import time
from pathlib import Path
from typing import Any

import numpy as np

from quelmora_rl.arena import play_match
from quelmora_rl.elo import Z_95, estimate
from quelmora_rl.train import ROLLOUT_PARTS, Config, batch_bot, batched_match, load_network, train


def summary(name: str, points: list[float]) -> dict[str, Any]:
    """Wins, draws, losses, the score with its 95% interval and the Elo difference with its."""
    elo = estimate(points)
    spread = float(np.std(points)) / math.sqrt(len(points))
    result = {
        "opponent": name,
        "games": len(points),
        "wins": points.count(1.0),
        "draws": points.count(0.5),
        "losses": points.count(0.0),
        "score": elo.score,
        "score_low": max(0.0, elo.score - Z_95 * spread),
        "score_high": min(1.0, elo.score + Z_95 * spread),
        "elo": elo.elo,
        "elo_low": elo.low,
        "elo_high": elo.high,
    }
    print(
        f"{name}: {result['wins']}-{result['draws']}-{result['losses']} score {elo.score:.3f} "
        f"[{result['score_low']:.3f}, {result['score_high']:.3f}] Elo {elo}",
        flush=True,
    )
    return result


def environment_share(log: Path) -> dict[str, Any]:
    """Each part's share of the updates' wall time in DIR/log.jsonl, `environment` (the steps and
    the built-in bots together) and that share's median and range over single updates."""
    parts = (*ROLLOUT_PARTS, "learning")
    updates = [e for e in map(json.loads, log.read_text().splitlines()) if "environment_share" in e]
    wall = sum(e["wall"] for e in updates)
    if not wall:
        raise SystemExit(f"{log} has no update with its parts timed")
    shares: dict[str, Any] = {part: sum(e["seconds"][part] for e in updates) / wall for part in parts}
    shares["environment"] = shares["step"] + shares["bots"]
    single = [e["environment_share"] for e in updates]
    shares["per_update"] = {"updates": len(single), "median": float(np.median(single))}
    shares["per_update"] |= {"low": min(single), "high": max(single)}
    return shares


def print_share(shares: dict[str, Any]) -> None:
    each = shares["per_update"]
    print(
        f"environment share {shares['environment']:.2%} (step {shares['step']:.2%}, bots {shares['bots']:.2%}); "
        f"league {shares['league']:.1%}, network {shares['network']:.1%}, other {shares['other']:.1%}, "
        f"learning {shares['learning']:.1%}; over {each['updates']} single updates median {each['median']:.2%}, "
        f"range {each['low']:.2%} to {each['high']:.2%}",
        flush=True,
    )


def greedy_match(path: Path, games: int, seed: int, config: Config) -> list[float]:
    network = load_network(path, config.device)
    return batched_match(network, batch_bot("greedy", games, np.random.default_rng(seed)), games, seed, config)


def search_match(path: Path, games: int, seed: int, max_plies: int, records: Path) -> list[float]:
    with records.open("w") as file:
        match = play_match(
            f"torch:{path}",
            "search",
            games,
            seed,
            max_plies=max_plies,
            swap=True,
            progress=True,
            on_record=lambda record: print(json.dumps(record.to_json()), file=file, flush=True),
        )
    return match.points()


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0], formatter_class=argparse.ArgumentDefaultsHelpFormatter
    )
    parser.add_argument("--out", default="runs/bench", help="the run's directory")
    parser.add_argument("--first", type=float, default=30.0, help="minutes before the match against greedy")
    parser.add_argument("--second", type=float, default=60.0, help="minutes before the match against search")
    parser.add_argument("--games", type=int, default=400, help="games of each match")
    parser.add_argument("--max-plies", type=int, default=300, help="a game this long is a draw")
    parser.add_argument("--seed", type=int, default=0, help="seed of the training and the matches")
    parser.add_argument("--torch-threads", type=int, default=Config.torch_threads, help="torch's threads")
    parser.add_argument("--rate-every", type=float, default=10.0, help="minutes between the trainer's own ratings")
    parser.add_argument("--rate-search-games", type=int, default=4, help="games against search in those ratings")
    parser.add_argument("--skip-training", action="store_true", help="play the matches of DIR's checkpoints")
    parser.add_argument("--opponents", default=Config.opponents, help="the trainer's schedule of opponents")
    parser.add_argument("--material", type=float, default=Config.material, help="the trainer's material reward")
    parser.add_argument(
        "--share-only", type=float, metavar="MINUTES", help="train MINUTES in a new DIR and report only the share"
    )
    args = parser.parse_args()
    out = Path(args.out)
    config = Config(
        out=str(out),
        seed=args.seed,
        torch_threads=args.torch_threads,
        max_plies=args.max_plies,
        rate_every=args.rate_every,
        rate_search_games=args.rate_search_games,
        opponents=args.opponents,
        material=args.material,
    )
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()}, torch threads {args.torch_threads}", flush=True)
    report: dict[str, object] = {"cores": os.cpu_count(), "load_before": os.getloadavg(), "command": sys.argv}
    started = time.time()
    if args.share_only is not None:
        if (out / "log.jsonl").exists():
            raise SystemExit(f"--share-only trains from scratch: {out} holds a run already")
        train(dataclasses.replace(config, minutes=args.share_only, rate_every=0.0))
        report["environment_share"] = shares = environment_share(out / "log.jsonl")
        print_share(shares)
        finish(report, started, out / "share.json")
        return
    for minutes, name in ((args.first, "at-30.pt"), (args.second, "at-60.pt")):
        if not args.skip_training:
            latest = train(Config(**{**vars(config), "minutes": minutes, "resume": (out / "latest.pt").exists()}))
            shutil.copyfile(latest, out / name)
        if name == "at-30.pt":
            report["greedy_at_30"] = summary("greedy", greedy_match(out / name, args.games, args.seed, config))
    report["greedy_at_60"] = summary("greedy", greedy_match(out / "at-60.pt", args.games, args.seed, config))
    report["environment_share"] = shares = environment_share(out / "log.jsonl")
    print_share(shares)
    report["search_at_60"] = summary(
        "search", search_match(out / "at-60.pt", args.games, args.seed, args.max_plies, out / "search.jsonl")
    )
    finish(report, started, out / "bench.json")


def finish(report: dict[str, object], started: float, path: Path) -> None:
    report["load_after"], report["hours"] = os.getloadavg(), (time.time() - started) / 3600
    path.write_text(json.dumps(report, indent=1))
    print(f"load average {os.getloadavg()}; {path}")


if __name__ == "__main__":
    main()
