#!/usr/bin/env python3
"""Prints the benchmark's results, and writes them into the README on request.

    bench/report.py --times FILE --images FILE --wine VERSION --warmup N
                    --subject NAME --floor NAME --peer NAME... [--readme README.md]

--times is hyperfine's JSON export, --images the output of image_facts.py.
The README's section between the two markers below is replaced whole.
"""

import argparse
import datetime
import json
import os
import re
import statistics

import section_budget

BEGIN = "<!-- benchmark:begin (written by bench/run.sh --publish) -->"
END = "<!-- benchmark:end -->"
GOAL_WITHIN_FLOOR = 0.03


def milliseconds(seconds):
    return f"{seconds * 1000:.1f}"


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            match = re.search(r"^model name\s*:\s*(.+)$", info.read(), re.MULTILINE)
            return match.group(1).strip() if match else "unknown processor"
    except OSError:
        return "unknown processor"


def quartile_spread(times):
    quartiles = statistics.quantiles(times, n=4)
    return quartiles[0], quartiles[2]


def timing_rows(results, subject):
    reference = results[subject]["median"]
    rows = []
    for name, result in results.items():
        low, high = quartile_spread(result["times"])
        rows.append((name, milliseconds(result["median"]),
                     f"{milliseconds(low)} – {milliseconds(high)}",
                     f"{result['median'] / reference:.2f}"))
    return rows


def goal_lines(results, subject, floor, peers):
    mine = results[subject]["median"]
    over_floor = mine / results[floor]["median"] - 1
    met = "met" if over_floor <= GOAL_WITHIN_FLOOR else "not met"
    lines = [f"{subject} against {floor}: {over_floor * 100:+.1f} % "
             f"(goal: within {GOAL_WITHIN_FLOOR * 100:.0f} %): {met}"]
    for peer in peers:
        theirs = results[peer]["median"]
        verdict = "ahead" if mine < theirs else "behind"
        lines.append(f"{subject} against {peer}: {verdict} by "
                     f"{milliseconds(abs(theirs - mine))} ms (goal: ahead): "
                     f"{'met' if mine < theirs else 'not met'}")
    return lines


def failure_lines(results):
    lines = []
    for name, result in results.items():
        failed = sum(1 for code in result["exit_codes"] if code != 0)
        if failed:
            lines.append(f"{failed} of {len(result['exit_codes'])} runs of {name} ended with a "
                         f"non-zero exit code; "
                         f"their times are in the median")
    return lines


def import_summary(imports):
    return ", ".join(f"{dll} ({len(functions)})" for dll, functions in imports.items())


def image_rows(images):
    return [(image["label"], str(image["size"]), import_summary(image["imports"]),
             image["instructions_text"]) for image in images]


def markdown_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def text_table(header, rows):
    widths = [max(len(cell) for cell in column) for column in zip(header, *rows)]
    return ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
            for row in [header, *rows]]


TIMING_HEADER = ("Program", "Median (ms)", "Middle half (ms)", "Median / verline.exe")
IMAGE_HEADER = ("File", "Size (bytes)", "Imported DLLs (functions)",
                "x86 instructions, normal path")


def setting(arguments, results):
    runs = len(next(iter(results.values()))["times"])
    return (f"{datetime.date.today().isoformat()}, {cpu_model()} ({os.cpu_count()} cores, "
            f"load average {os.getloadavg()[0]:.1f}), {arguments.wine} (64-bit, persistent "
            f"wineserver), hyperfine: median of {runs} runs after {arguments.warmup} warm-up runs")


def print_report(arguments, results, images):
    print("Timing:", setting(arguments, results))
    print("\n".join(text_table(TIMING_HEADER, timing_rows(results, arguments.subject))))
    print()
    print("\n".join(goal_lines(results, arguments.subject, arguments.floor, arguments.peer) +
                    failure_lines(results)))
    print()
    print("\n".join(text_table(IMAGE_HEADER, image_rows(images))))
    for image in images:
        if image["format"] == "pei-i386":  # the shipped program: where its section's bytes go
            print("\n" + "\n".join(section_budget.table(image["path"])))
    for image in images:
        print(f"\n{image['label']}: {image['path']} ({image['format']})")
        for dll, functions in image["imports"].items():
            print(f"  {dll}: {', '.join(functions)}")


def readme_section(arguments, results, images):
    lines = [BEGIN, "",
             '<img src="bench/times.png" align="right" width="420" '
             'alt="Median wall time of each program under Wine">', "",
             f"Measured {setting(arguments, results)}:", ""]
    lines += markdown_table(TIMING_HEADER, timing_rows(results, arguments.subject))
    lines += [""] + [f"- {line}" for line in
                     goal_lines(results, arguments.subject, arguments.floor, arguments.peer) +
                     failure_lines(results)]
    lines += [""] + markdown_table(IMAGE_HEADER, image_rows(images))
    lines += ["", END]
    return "\n".join(lines)


def write_readme(path, section):
    with open(path, encoding="utf-8") as readme:
        text = readme.read()
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        raise SystemExit(f"{path}: no benchmark section between its markers")
    text = text[:start] + section + text[end + len(END):]
    with open(path, "w", encoding="utf-8") as readme:
        readme.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--times", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--warmup", required=True)
    parser.add_argument("--subject", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--peer", action="append", required=True)
    parser.add_argument("--readme")
    arguments = parser.parse_args()
    with open(arguments.times, encoding="utf-8") as times:
        results = {result["command"]: result for result in json.load(times)["results"]}
    with open(arguments.images, encoding="utf-8") as facts:
        images = json.load(facts)
    print_report(arguments, results, images)
    if arguments.readme:
        write_readme(arguments.readme, readme_section(arguments, results, images))
        print(f"\nwrote the results into {arguments.readme}")


if __name__ == "__main__":
    main()
