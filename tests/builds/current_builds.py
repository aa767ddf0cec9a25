"""Fails, naming the build to make again, when a file of a Windows build
(build/win32, build/win64) was made from other contents of the source tree
than it holds now, or is missing. The tests that read those builds require
this one (the CTest fixture current_builds), so that a stale build stops
them with its reason, rather than making a change of the sources seem to do
nothing.

What a file was made from is what its build's rules say
(scripts/build_inputs.py); the build records the SHA-256 of each of those
files beside the file it makes, and they are compared here by content, not
by time: a file touched, or put back to the bytes it was built from, leaves
the build current.
    current_builds.py SOURCE_DIR BUILD...
"""

import pathlib
import sys

import build_inputs


def problems(source_dir, build_name):
    """What is wrong with one build, a line each; none when it is current."""
    build = source_dir / "build" / build_name
    graph = build_inputs.rules(build) if build.is_dir() else {}
    made = build_inputs.products(graph)
    if not made:
        return [f"build/{build_name} holds no build: make it "
                f"(cmake --preset {build_name} && cmake --build --preset {build_name})"]
    rebuild = f"rebuild {build_name} (cmake --build --preset {build_name})"
    lines = []
    for product in made:
        name = product.relative_to(source_dir)
        made_from = build_inputs.inputs(product, graph, source_dir)
        digests = build_inputs.recorded(product)
        if not product.exists():
            lines.append(f"{name} is missing: {rebuild}")
        elif not made_from:
            # The rules were not read as this script expects them.
            lines.append(f"{name}: the rules of build/{build_name} name no file of the sources")
        elif digests is None:
            lines.append(f"{name} has no record of what it was made from "
                         f"({build_inputs.record_path(name).name}): {rebuild}")
        elif gone := sorted(path for path in made_from if not path.exists()):
            lines.append(f"{name} was made from {gone[0].relative_to(source_dir)}, which is "
                         f"gone: {rebuild}")
        else:
            changed = sorted(path for path in made_from
                             if digests.get(str(path.relative_to(source_dir)))
                             != build_inputs.digest(path))
            if changed:
                more = f" and {len(changed) - 1} more of its sources" if len(changed) > 1 else ""
                lines.append(f"{name} was made from another "
                             f"{changed[0].relative_to(source_dir)}{more}: {rebuild}")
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
