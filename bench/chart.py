#!/usr/bin/env python3
"""Renders the benchmark's median wall times as a small bar chart (PNG).

    bench/chart.py --times FILE --out FILE.png --bits 32|64 [--diagnostic NAME]

--times is the output of paired.py. Each bar is the median of a program's
runs; its whisker spans the middle half of them (first to third quartile).
The subject's bar is coloured, a diagnostic's bar hatched.
"""

import argparse
import json
import statistics

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the back end)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--times", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--bits", required=True, choices=("32", "64"))
    parser.add_argument("--diagnostic", action="append", default=[])
    arguments = parser.parse_args()
    with open(arguments.times, encoding="utf-8") as times:
        results = json.load(times)

    programs = results["programs"]
    names = [program["name"] for program in programs]
    times = [[time / 1e6 for time in program["times"]] for program in programs]  # ms
    medians = [statistics.median(runs) for runs in times]
    quartiles = [statistics.quantiles(runs, n=4) for runs in times]
    spread = [[median - q[0] for median, q in zip(medians, quartiles)],
              [q[2] - median for median, q in zip(medians, quartiles)]]

    figure, axes = plt.subplots(figsize=(5.6, 3.0), dpi=100)
    positions = range(len(names))
    colours = ["#1f6fb4" if name == results["subject"] else "#9a9a9a" for name in names]
    hatches = ["///" if name in arguments.diagnostic else "" for name in names]
    bars = axes.barh(positions, medians, xerr=spread, color=colours, capsize=3, height=0.6,
                     error_kw={"elinewidth": 1})
    for bar, hatch in zip(bars, hatches):
        if hatch:
            bar.set_facecolor("#d9d9d9")
            bar.set_hatch(hatch)
    axes.set_yticks(list(positions), names, fontsize=9)
    axes.invert_yaxis()
    axes.set_xlabel(f"median wall time under {arguments.bits}-bit Wine (ms)", fontsize=9)
    axes.tick_params(axis="x", labelsize=8)
    for position, median, upper in zip(positions, medians, spread[1]):
        axes.text(median + upper + max(medians) * 0.02, position, f"{median:.0f}", fontsize=8,
                  va="center")
    # Room right of the longest whisker for its label.
    axes.set_xlim(0, max(median + upper for median, upper in zip(medians, spread[1])) * 1.15)
    axes.spines[["top", "right"]].set_visible(False)
    figure.tight_layout()
    figure.savefig(arguments.out)


if __name__ == "__main__":
    main()
