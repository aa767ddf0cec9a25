#!/usr/bin/env python3
"""Prints the benchmark's results, and writes them into its page on request.

    bench/report.py --times FILE --images FILE --wine VERSION --bits 32|64
                    [--fallback REASON] --file-floor NAME --floor NAME
                    --peer NAME... [--page docs/benchmark.md --chart bench/times.png]

--times is the output of paired.py, --images that of image_facts.py.
--fallback gives the reason why the 64-bit set was timed instead of the
shipped 32-bit program. With --page, the page's section between the two
markers below is replaced whole; it shows the chart --chart, named relative
to the page.

Every ratio is the subject's time divided by the other program's time in
the same pair, and the median of those per-pair ratios: below 1 the subject
is the quicker. Its 95 % interval is the distribution-free one of a median
(order statistics chosen by the binomial distribution), so that a goal is
called met or not met only when the whole interval says so.
"""

import argparse
import datetime
import json
import math
import os
import re
import statistics

import section_budget

BEGIN = "<!-- benchmark:begin (written by bench/run.sh --publish) -->"
END = "<!-- benchmark:end -->"
GOAL_OVER_FLOOR = 1.03  # at most 3 % slower than the floor
CONFIDENCE = 0.95


def milliseconds(nanoseconds):
    return f"{nanoseconds / 1e6:.1f}"


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            match = re.search(r"^model name\s*:\s*(.+)$", info.read(), re.MULTILINE)
            return match.group(1).strip() if match else "unknown processor"
    except OSError:
        return "unknown processor"


def median_interval(values):
    """The median's distribution-free interval: the k-th smallest and k-th
    largest value, with k the largest rank that a fair coin leaves below with
    a chance of at most (1 - CONFIDENCE) / 2."""
    ordered = sorted(values)
    count = len(ordered)
    below = 0.0  # the chance that fewer than k values fall below the median
    k = 0
    while below + math.comb(count, k) / 2**count <= (1 - CONFIDENCE) / 2:
        below += math.comb(count, k) / 2**count
        k += 1
    k = max(k, 1)  # too few pairs for the confidence: the whole range
    return ordered[k - 1], ordered[count - k]


def paired_ratio(results, peer):
    """(median, low, high) of the subject's time / PEER's time, pair by pair."""
    ratios = [mine / theirs for mine, theirs in results["pairs"][peer]]
    return (statistics.median(ratios), *median_interval(ratios))


def ratio_text(ratio):
    median, low, high = ratio
    return f"{median:.3f} ({low:.3f} – {high:.3f})"


def ratio_sentence(ratio):
    median, low, high = ratio
    return f"{median:.3f} (95 % interval {low:.3f} – {high:.3f})"


def timing_rows(results):
    rows = []
    for program in results["programs"]:
        times = program["times"]
        quartiles = statistics.quantiles(times, n=4)
        ratio = ("—" if program["name"] == results["subject"]
                 else ratio_text(paired_ratio(results, program["name"])))
        rows.append((program["name"], milliseconds(statistics.median(times)),
                     f"{milliseconds(quartiles[0])} – {milliseconds(quartiles[2])}", ratio))
    return rows


def verdict(ratio, goal):
    """met when the whole interval is below GOAL, not met when it is all above."""
    _, low, high = ratio
    if high <= goal:
        return "met"
    if low > goal:
        return "not met"
    return "not settled, the interval spans it"


def goal_lines(results, arguments):
    subject = results["subject"]
    file_floor = paired_ratio(results, arguments.file_floor)
    floor = paired_ratio(results, arguments.floor)
    lines = [f"{subject} ÷ {arguments.file_floor}: {ratio_sentence(file_floor)}; what the "
             f"run-time adds to the job's own calls, no goal of its own",
             f"{subject} ÷ {arguments.floor}: {ratio_sentence(floor)}; goal at most "
             f"{GOAL_OVER_FLOOR:.2f}: {verdict(floor, GOAL_OVER_FLOOR)}"]
    for peer in arguments.peer:
        ratio = paired_ratio(results, peer)
        lines.append(f"{subject} ÷ {peer}: {ratio_sentence(ratio)}; goal below 1 (ahead): "
                     f"{verdict(ratio, 1.0)}")
    return lines


def failure_lines(results):
    lines = []
    for program in results["programs"]:
        failures = program["failures"]
        if failures:
            lines.append(f"{program['name']}: {len(failures)} of "
                         f"{len(failures) + len(program['times'])} runs failed (the first: "
                         f"{failures[0]}); failed runs are left out, with their pairs")
    return lines


def import_summary(imports):
    return ", ".join(f"{dll} ({len(functions)})" for dll, functions in imports.items())


def image_rows(images):
    return [(image["label"], str(image["32"]["size"]), str(image["64"]["size"]),
             import_summary(image["32"]["imports"]), image["32"]["instructions_text"])
            for image in images]


def markdown_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def text_table(header, rows):
    widths = [max(len(cell) for cell in column) for column in zip(header, *rows)]
    return ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
            for row in [header, *rows]]


def timing_header(results):
    return ("Program", "Median (ms)", "Middle half (ms)",
            f"{results['subject']} ÷ program, paired median (95 % interval)")


IMAGE_HEADER = ("Program", "32-bit file (bytes)", "64-bit file (bytes)",
                "Imported DLLs (functions), 32-bit", "x86 instructions, normal path, 32-bit")


def setting(arguments, results):
    start, end = results["load"]
    return (f"{datetime.date.today().isoformat()}, {cpu_model()} ({os.cpu_count()} cores, "
            f"load average {start:.1f} at the start, {end:.1f} at the end), {arguments.wine} "
            f"({arguments.bits}-bit, a {arguments.bits}-bit prefix of its own, persistent "
            f"wineserver), {results['rounds']} rounds of pairs after {results['warmup']} "
            f"warm-up runs of each program")


def fallback_text(arguments):
    if not arguments.fallback:
        return None
    return (f"The shipped 32-bit program was not timed: {arguments.fallback}. Here "
            f"verline.exe is the shipped 64-bit program of the same sources, timed against the "
            f"64-bit peers under 64-bit Wine; on a machine that runs 32-bit code, bench/run.sh "
            f"times the shipped program against the 32-bit peers under 32-bit Wine.")


def print_report(arguments, results, images):
    print("Timing:", setting(arguments, results))
    if fallback_text(arguments):
        print(fallback_text(arguments))
    print("\n".join(text_table(timing_header(results), timing_rows(results))))
    print()
    print("\n".join(goal_lines(results, arguments) + failure_lines(results)))
    print()
    print("\n".join(text_table(IMAGE_HEADER, image_rows(images))))
    for image in images:
        for bits in ("32", "64"):
            file = image[bits]
            print(f"\n{image['label']}, {bits}-bit: {file['path']} ({file['format']})")
            for dll, functions in file["imports"].items():
                print(f"  {dll}: {', '.join(functions)}")
    # The shipped program: where the bytes of its one section go.
    print("\n" + "\n".join(section_budget.table(images[0]["32"]["path"])))


def page_section(arguments, results, images, chart):
    lines = [BEGIN, "",
             f'<img src="{chart}" align="right" width="420" '
             'alt="Median wall time of each program under Wine">', "",
             f"Measured {setting(arguments, results)}.", ""]
    if fallback_text(arguments):
        lines += [f"**{fallback_text(arguments)}**", ""]
    lines += markdown_table(timing_header(results), timing_rows(results))
    lines += [""] + [f"- {line}" for line in goal_lines(results, arguments) +
                     failure_lines(results)]
    lines += [""] + markdown_table(IMAGE_HEADER, image_rows(images))
    lines += ["", "Where the bytes of the shipped program's one section go:", "", "```",
              *section_budget.table(images[0]["32"]["path"]), "```"]
    lines += ["", END]
    return "\n".join(lines)


def write_page(path, section):
    with open(path, encoding="utf-8") as page:
        text = page.read()
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        raise SystemExit(f"{path}: no benchmark section between its markers")
    text = text[:start] + section + text[end + len(END):]
    with open(path, "w", encoding="utf-8") as page:
        page.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--times", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--bits", required=True, choices=("32", "64"))
    parser.add_argument("--fallback", default="")
    parser.add_argument("--file-floor", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--peer", action="append", required=True)
    parser.add_argument("--page")
    parser.add_argument("--chart")
    arguments = parser.parse_args()
    with open(arguments.times, encoding="utf-8") as times:
        results = json.load(times)
    with open(arguments.images, encoding="utf-8") as facts:
        images = json.load(facts)
    print_report(arguments, results, images)
    if arguments.page:
        if not arguments.chart:
            parser.error("--page needs --chart")
        chart = os.path.relpath(arguments.chart, os.path.dirname(arguments.page))
        write_page(arguments.page, page_section(arguments, results, images, chart))
        print(f"\nwrote the results into {arguments.page}")


if __name__ == "__main__":
    main()
