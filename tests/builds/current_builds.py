"""Fails, naming the build to make again, when a file of a Windows build
(build/win32, build/win64) is older than a file of the source tree that it
was made from, or is missing. The tests that read those builds require this
one (the CTest fixture current_builds), so that a stale build stops them
with its reason, rather than making a change of the sources seem to do
nothing.

What a file was made from is what its build's rules say, so that making the
build again always makes it current: the dependency lines of the Makefiles
that CMake wrote (CMakeFiles/*.dir/build.make), and the dependency file that
the compiler wrote beside each object, followed down to the files of the
source tree.
    current_builds.py SOURCE_DIR BUILD...
"""

import pathlib
import re
import sys
from collections import defaultdict

# A rule's dependency line as CMake writes it: one target, one prerequisite.
DEPENDENCY = re.compile(r"([^\s:#$][^\s:]*): (\S+)")


def compiler_dependencies(depfile):
    """The prerequisites that a compiler's dependency file names."""
    text = depfile.read_text().replace("\\\n", " ")
    _, _, prerequisites = text.partition(": ")
    return prerequisites.split()


def rules(build):
    """{target: [prerequisites]}, as absolute paths, of every rule of the build."""
    graph = defaultdict(list)
    for makefile in build.glob("**/CMakeFiles/*.dir/build.make"):
        for line in makefile.read_text().splitlines():
            match = DEPENDENCY.fullmatch(line)
            if match:
                target, prerequisite = (build / path for path in match.groups())
                graph[target].append(prerequisite)
    for target in list(graph):
        depfile = target.with_name(target.name + ".d")
        if depfile.is_file():
            graph[target] += [build / path for path in compiler_dependencies(depfile)]
    return graph


def products(build, graph):
    """The files the build makes for the tests: its programs, their symbol
    files and tables, not its objects and libraries."""
    return sorted(target for target in graph
                  if "CMakeFiles" not in target.parts and target.suffix in (".exe", ".dbg", ".tsv"))


def sources(product, graph, source_dir, build_root):
    """The files of the source tree that `product` is made from."""
    found, seen, pending = set(), set(), [product]
    while pending:
        target = pending.pop()
        for prerequisite in graph.get(target, ()):
            if prerequisite in seen:
                continue
            seen.add(prerequisite)
            if prerequisite in graph:
                pending.append(prerequisite)
            elif prerequisite.is_relative_to(source_dir) and not prerequisite.is_relative_to(build_root):
                found.add(prerequisite)
    return found


def problems(source_dir, build_name):
    """What is wrong with one build, a line each; none when it is current."""
    build_root = source_dir / "build"
    build = build_root / build_name
    graph = rules(build) if build.is_dir() else {}
    made = products(build, graph)
    if not made:
        return [f"build/{build_name} holds no build: make it "
                f"(cmake --preset {build_name} && cmake --build --preset {build_name})"]
    rebuild = f"rebuild {build_name} (cmake --build --preset {build_name})"
    lines = []
    for product in made:
        name = product.relative_to(source_dir)
        made_from = sources(product, graph, source_dir, build_root)
        if not product.exists():
            lines.append(f"{name} is missing: {rebuild}")
        elif not made_from:
            # The rules were not read as this script expects them.
            lines.append(f"{name}: the rules of build/{build_name} name no file of the sources")
        elif gone := sorted(path for path in made_from if not path.exists()):
            lines.append(f"{name} was made from {gone[0].relative_to(source_dir)}, which is "
                         f"gone: {rebuild}")
        else:
            made_at = product.stat().st_mtime_ns
            newer = sorted((path for path in made_from if path.stat().st_mtime_ns > made_at),
                           key=lambda path: path.stat().st_mtime_ns, reverse=True)
            if newer:
                more = f" and {len(newer) - 1} more of its sources" if len(newer) > 1 else ""
                lines.append(f"{name} is older than {newer[0].relative_to(source_dir)}{more}: "
                             f"{rebuild}")
    return lines


def main(source_dir, *builds):
    source_dir = pathlib.Path(source_dir).resolve()
    lines = [line for build in builds for line in problems(source_dir, build)]
    for line in lines:
        print(line, file=sys.stderr)
    if not lines:
        print(f"current: {', '.join(f'build/{build}' for build in builds)}")
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
