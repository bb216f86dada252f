"""How soon Ctrl-C stops GameBatch.random_playouts: the time from SIGINT to KeyboardInterrupt.

A thread sends SIGINT to the main thread while it plays random playouts on a large batch; the
main thread notes when KeyboardInterrupt reaches it. Printed per thread count: the median and the
largest of the runs, in milliseconds. The target is at most 100 ms; the playouts look for signals
between pieces of a few milliseconds of work.

    python bench/interrupt.py [--games 300000] [--runs 5] [--threads 1 4]
"""

import argparse
import signal
import statistics
import threading
import time

import numpy as np

from quelmora_batch import GameBatch


def one_latency(batch, delay):
    sent = []

    def send():
        time.sleep(delay)
        sent.append(time.perf_counter())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    batch.reset(np.ones(len(batch), np.bool_))
    sender = threading.Thread(target=send)
    sender.start()
    try:
        batch.random_playouts(int(time.time_ns()))
        caught = None  # the playouts ended before the signal came
    except KeyboardInterrupt:
        caught = time.perf_counter()
    sender.join()
    if caught is None:
        try:
            time.sleep(1)  # the signal lands here instead
        except KeyboardInterrupt:
            pass
        return None
    return (caught - sent[0]) * 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--games", type=int, default=300_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--delay", type=float, default=0.5, help="seconds from the call to the signal")
    args = parser.parse_args()
    print(f"{args.games} games, SIGINT {args.delay} s into random_playouts, {args.runs} runs")
    for threads in args.threads:
        batch = GameBatch(args.games, threads=threads)
        latencies = [one_latency(batch, args.delay) for _ in range(args.runs)]
        measured = [ms for ms in latencies if ms is not None]
        if not measured:
            print(f"threads={threads}: every playout ended before the signal; use more games")
            continue
        print(
            f"threads={threads}: median {statistics.median(measured):.2f} ms, max {max(measured):.2f} ms "
            f"over {len(measured)} runs (target <= 100 ms)"
        )


if __name__ == "__main__":
    main()
