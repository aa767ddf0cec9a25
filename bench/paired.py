#!/usr/bin/env python3
"""Times a subject program against its peers in adjacent pairs.

    bench/paired.py --out FILE --rounds N --warmup N --dir FOLDER
                    --program NAME OUTPUT CHECK COMMAND  (the subject first)
                    --program NAME OUTPUT CHECK COMMAND ...

COMMAND is one command line, split as a shell would split it (no shell runs
it). Each program runs in FOLDER. OUTPUT is the file it writes there, or
"-" for none; CHECK says what that file must hold:

    line     the version line, byte for byte as the subject wrote it
    version  the subject's version, as in "... 6.1.7601" for "6.1"
    -        nothing is checked but the exit code

Every program first runs --warmup times. Then, for --rounds rounds, each
peer runs right after a run of the subject (subject, peer; subject, peer;
...), in an order shuffled anew each round, so that what happens to the
machine in between falls on both runs of a pair and on every peer alike.
Each run is timed with time.perf_counter_ns() around subprocess.run(); its
output file is removed before the run and checked after it, outside the
time. A run that fails (an exit code other than 0, or a wrong or missing
output) is counted, and its pair left out.

The JSON written to --out holds each program's run times (nanoseconds) and
failures, for each peer the times of its pairs as [subject, peer], and the
machine's load average at the start and at the end.
"""

import argparse
import json
import os
import random
import re
import shlex
import subprocess
import sys
import time

LINE = re.compile(rb"\d{1,3}\.\d{1,3}\r\n")
# Above this share of failed runs a program's times mean little: stop.
FAILURE_LIMIT = 0.1


class Program:
    def __init__(self, name, output, check, command):
        if check not in ("line", "version", "-"):
            raise SystemExit(f"paired: {name}: unknown check {check!r}")
        if (output == "-") != (check == "-"):
            raise SystemExit(f"paired: {name}: a check needs an output file, and an output "
                             f"file a check")
        self.name, self.output, self.check = name, output, check
        self.command = shlex.split(command)
        self.times, self.failures = [], []


def run_timed(program, folder):
    """Runs PROGRAM once; returns its time (ns), exit code and output (or None)."""
    output = os.path.join(folder, program.output) if program.output != "-" else None
    if output and os.path.exists(output):
        os.remove(output)
    start = time.perf_counter_ns()
    result = subprocess.run(program.command, cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter_ns() - start
    content = None
    if output and os.path.exists(output):
        with open(output, "rb") as written:
            content = written.read()
    return elapsed, result.returncode, content


def failure_of(program, exit_code, content, line):
    """What is wrong with a run's outcome, or None."""
    if exit_code != 0:
        return f"exit code {exit_code}"
    if program.output == "-":
        return None
    if content is None:
        return f"no {program.output}"
    if program.check == "line" and content != line:
        return f"{program.output} holds {content!r}, not {line!r}"
    if program.check == "version" and b" " + line.rstrip() + b"." not in content:
        return f"{program.output} holds {content!r}, without {line.rstrip()!r}"
    return None


def run_once(program, folder, line):
    """Runs PROGRAM once; returns (nanoseconds, None) or (None, what failed)."""
    elapsed, exit_code, content = run_timed(program, folder)
    failure = failure_of(program, exit_code, content, line)
    return (None, failure) if failure else (elapsed, None)


def first_line(subject, folder):
    """The version line, from one run of the subject."""
    if subject.check != "line":
        raise SystemExit(f"paired: the subject {subject.name} must write the version line")
    _, exit_code, line = run_timed(subject, folder)
    if exit_code != 0 or line is None or not LINE.fullmatch(line):
        raise SystemExit(f"paired: {subject.name} ended with exit code {exit_code} and wrote "
                         f"{line!r}, not a version line")
    return line


def warm_up(programs, folder, line, count):
    """Runs each program COUNT times; a program none of whose runs succeeds is broken."""
    for program in programs:
        failures = [failure for _, failure in (run_once(program, folder, line)
                                               for _ in range(count)) if failure]
        if failures and len(failures) == count:
            raise SystemExit(f"paired: {program.name}: every warm-up run failed: {failures[0]}")


def record(program, elapsed, failure):
    if failure:
        program.failures.append(failure)
    else:
        program.times.append(elapsed)
    return elapsed


def run_pairs(subject, peers, folder, line, count):
    pairs = {peer.name: [] for peer in peers}
    order = list(peers)
    shuffle = random.Random(1)  # the same sequence of orders on every machine
    for round_number in range(1, count + 1):
        shuffle.shuffle(order)
        for peer in order:
            mine = record(subject, *run_once(subject, folder, line))
            theirs = record(peer, *run_once(peer, folder, line))
            if mine is not None and theirs is not None:
                pairs[peer.name].append([mine, theirs])
        if round_number % max(1, count // 10) == 0:
            print(f"paired: round {round_number} of {count}", file=sys.stderr, flush=True)
    return pairs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, required=True)
    parser.add_argument("--warmup", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--program", nargs=4, action="append", required=True,
                        metavar=("NAME", "OUTPUT", "CHECK", "COMMAND"))
    arguments = parser.parse_args()
    programs = [Program(*fields) for fields in arguments.program]
    subject, peers = programs[0], programs[1:]

    load_at_start = os.getloadavg()[0]
    line = first_line(subject, arguments.dir)
    warm_up(programs, arguments.dir, line, arguments.warmup)
    pairs = run_pairs(subject, peers, arguments.dir, line, arguments.rounds)
    load_at_end = os.getloadavg()[0]

    results = {
        "subject": subject.name,
        "line": line.decode("ascii"),
        "warmup": arguments.warmup,
        "rounds": arguments.rounds,
        "load": [load_at_start, load_at_end],  # one-minute load averages
        "programs": [{"name": program.name, "times": program.times,
                      "failures": program.failures} for program in programs],
        "pairs": pairs,
    }
    with open(arguments.out, "w", encoding="utf-8") as out:
        json.dump(results, out)

    too_many = [program for program in programs
                if len(program.failures) > FAILURE_LIMIT * (len(program.times) +
                                                            len(program.failures))]
    for program in too_many:
        print(f"paired: {program.name}: {len(program.failures)} failed runs, "
              f"the first: {program.failures[0]}", file=sys.stderr)
    return 1 if too_many else 0


if __name__ == "__main__":
    sys.exit(main())
