"""What `import quelmora_rl` costs: the cumulative time that `python -X importtime` reports for it,
each run in a fresh interpreter, and the frameworks the import brought in (there should be none).
Printed: the median and the range of the runs, in milliseconds. The target is under 50 ms.

    python bench/import_time.py [--runs 5] [--module quelmora_rl]
"""

import argparse
import statistics
import subprocess
import sys

FRAMEWORKS = ("gymnasium", "pettingzoo", "pyspiel", "torch", "torchrl", "ray", "tqdm", "matplotlib")
PROGRAM = "import sys, {module}; print(' '.join(m for m in {frameworks!r} if m in sys.modules))"


def one_run(module: str) -> tuple[float, str]:
    """Milliseconds of the module's import, and the frameworks imported with it."""
    program = PROGRAM.format(module=module, frameworks=FRAMEWORKS)
    done = subprocess.run(
        [sys.executable, "-X", "importtime", "-c", program], capture_output=True, text=True, check=True, timeout=120
    )
    # stderr lines: "import time: self [us] | cumulative | name", the module itself comes last
    line = next(line for line in reversed(done.stderr.splitlines()) if line.rstrip().endswith(f"| {module}"))
    return int(line.split("|")[1]) / 1000, done.stdout.strip()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--module", default="quelmora_rl")
    args = parser.parse_args()
    runs = [one_run(args.module) for _ in range(args.runs)]
    times = [ms for ms, _ in runs]
    frameworks = sorted({name for _, names in runs for name in names.split()})
    print(
        f"import {args.module}: median {statistics.median(times):.1f} ms, "
        f"range {min(times):.1f}-{max(times):.1f} ms over {args.runs} runs; "
        f"frameworks imported: {', '.join(frameworks) or 'none'}"
    )


if __name__ == "__main__":
    main()
