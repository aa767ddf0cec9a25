"""The files of the source tree that a product of a Windows build is made
from, as the build's own rules name them, and their SHA-256: recorded by
the build beside each product once it is made (PRODUCT.inputs), and read
back by the test that says whether a build is current
(tests/builds/current_builds.py).

A product's inputs are what the build's rules say, so that making the build
again always makes it current: the dependency lines of the Makefiles that
CMake wrote (CMakeFiles/*.dir/build.make), with the files that a link or a
step depends on besides its objects (the layout script, the layout step and
the modules it imports, the CMake files that define the steps), and the
dependency file that the compiler wrote beside each object, followed down to
the files of the source tree.
    build_inputs.py record SOURCE_DIR BUILD_DIR PRODUCT
"""

import hashlib
import pathlib
import re
import sys
from collections import defaultdict

# A rule's dependency line as CMake writes it: one target, one prerequisite.
DEPENDENCY = re.compile(r"([^\s:#$][^\s:]*): (\S+)")
RECORD_SUFFIX = ".inputs"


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


def products(graph):
    """The files the build makes for the tests: its programs, their symbol
    files and tables, not its objects and libraries."""
    return sorted(target for target in graph
                  if "CMakeFiles" not in target.parts and target.suffix in (".exe", ".dbg", ".tsv"))


def inputs(product, graph, source_dir):
    """The files of the source tree that `product` is made from."""
    build_root = source_dir / "build"
    found, seen, pending = set(), set(), [product]
    while pending:
        target = pending.pop()
        for prerequisite in graph.get(target, ()):
            if prerequisite in seen:
                continue
            seen.add(prerequisite)
            if prerequisite in graph:
                pending.append(prerequisite)
            elif prerequisite.is_relative_to(source_dir) and \
                    not prerequisite.is_relative_to(build_root):
                found.add(prerequisite)
    return found


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def record_path(product):
    return product.with_name(product.name + RECORD_SUFFIX)


def record(source_dir, build, product):
    """Writes the digest of each input of `product` beside it, a line each:
    the SHA-256 and the path in the source tree, as sha256sum prints them."""
    made_from = inputs(product, rules(build), source_dir)
    if not made_from:
        raise SystemExit(f"the rules of {build} name no file of the sources for {product}")
    lines = sorted(f"{digest(path)}  {path.relative_to(source_dir)}\n" for path in made_from)
    record_path(product).write_text("".join(lines))


def recorded(product):
    """{path in the source tree: SHA-256} as the build recorded them when it
    made `product`; None where it recorded nothing."""
    path = record_path(product)
    if not path.is_file():
        return None
    return {name: sha for sha, name in
            (line.split("  ", 1) for line in path.read_text().splitlines())}


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[1] != "record":
        raise SystemExit(__doc__.rsplit("\n", 2)[-2].strip())
    record(*(pathlib.Path(argument).resolve() for argument in sys.argv[2:]))
