"""The documentation's Markdown pages as the release and the tests read them:
each page's sections with their headings and anchors, and its links.

A page begins with its title, a heading of level 1. Lines inside fenced code
blocks are never headings or links. An anchor is made from a heading as the
usual Markdown hosts make it: lower case, without punctuation, blanks as
hyphens.
"""

import dataclasses
import pathlib
import re

# The pages: the README and every page under docs/.
README = "README.md"
DOCS = "docs"

HEADING = re.compile(r"^(#{1,6}) (.+)$")
CODE_SPAN = re.compile(r"(`+) ?(.*?) ?\1")
# A link, whose words may hold code spans, or a code span, whichever comes
# first: a link's brackets inside a code span are code.
LINK_OR_CODE = re.compile(r"\[(?P<words>[^\]]+)\]\((?P<target>[^)\s]+)\)"
                          r"|(?P<ticks>`+) ?(?P<code>.*?) ?(?P=ticks)")
PICTURE = re.compile(r'<img src="([^"]+)"')
FENCE = "```"
# The README's section on the two programs, and a row of its table: the
# program as the release names it, and its size.
PROGRAMS_SECTION = "The two programs"
PROGRAM_SIZE = re.compile(r"^\| `([^`]+)` \| ([\d,]+) bytes \|")


def anchor(heading):
    """The anchor of a heading: `#anchor` in a link leads to it."""
    text = CODE_SPAN.sub(lambda match: match.group(2), heading.strip()).lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def heading_text(heading):
    """A heading without its markup."""
    return CODE_SPAN.sub(lambda match: match.group(2), heading.strip())


@dataclasses.dataclass
class Section:
    """A heading and the lines under it, up to the next heading of any level."""

    level: int
    heading: str
    lines: list

    @property
    def anchor(self):
        return anchor(self.heading)


@dataclasses.dataclass
class Page:
    """One Markdown page: its path relative to the source tree, in the form
    a link names it, and its sections in order, the title's first."""

    path: str
    sections: list

    @classmethod
    def read(cls, source_dir, path):
        text = (pathlib.Path(source_dir) / path).read_text(encoding="utf-8")
        return cls(path, split_sections(text, path))

    @classmethod
    def of_text(cls, path, text):
        return cls(path, split_sections(text, path))

    @property
    def title(self):
        return self.sections[0].heading

    def anchors(self):
        return {section.anchor for section in self.sections}

    def prose_lines(self):
        """The lines outside fenced code blocks, each with its section."""
        for section in self.sections:
            fenced = False
            for line in section.lines:
                if line.startswith(FENCE):
                    fenced = not fenced
                elif not fenced:
                    yield section, line

    def links(self):
        """(section, words, target) of each link outside code."""
        for section, line in self.prose_lines():
            if line.startswith("    "):
                continue  # an indented code block
            for match in LINK_OR_CODE.finditer(line):
                if match["target"]:
                    yield section, match["words"], match["target"]

    def pictures(self):
        """The file each picture shows, as its tag names it."""
        return [name for _, line in self.prose_lines() for name in PICTURE.findall(line)]

    def resolve(self, target):
        """Where a link of this page leads: (the page's or file's path relative
        to the source tree, the anchor or None), or None for another site."""
        if re.match(r"^[a-z]+:", target):
            return None
        path, _, fragment = target.partition("#")
        if path:
            folder = pathlib.PurePosixPath(self.path).parent
            parts = []
            for part in (folder / path).parts:
                if part == "..":
                    if not parts:
                        raise ValueError(f"{self.path}: {target} leads out of the source tree")
                    parts.pop()
                elif part != ".":
                    parts.append(part)
            path = "/".join(parts)
        else:
            path = self.path
        return path, fragment or None


def split_sections(text, path):
    sections = []
    fenced = False
    for line in text.split("\n"):
        match = None if fenced else HEADING.match(line)
        if line.startswith(FENCE):
            fenced = not fenced
        if match:
            sections.append(Section(len(match.group(1)), heading_text(match.group(2)), []))
        elif sections:
            sections[-1].lines.append(line)
        elif line.strip():
            raise ValueError(f"{path} does not begin with its title")
    if not sections or sections[0].level != 1:
        raise ValueError(f"{path} does not begin with its title")
    if fenced:
        raise ValueError(f"{path}: a fenced code block is not closed")
    return sections


def program_sizes(source_dir):
    """{program as the release names it: its size in bytes} from the table
    under "The two programs" in README.md: the size that each shipped file
    has, and that the binary tests hold it to."""
    page = Page.read(source_dir, README)
    (section,) = [s for s in page.sections if s.heading == PROGRAMS_SECTION]
    sizes = {}
    for line in section.lines:
        match = PROGRAM_SIZE.match(line)
        if match:
            sizes[match.group(1)] = int(match.group(2).replace(",", ""))
    if not sizes:
        raise ValueError(f"{README}: no sizes in the table under {PROGRAMS_SECTION!r}")
    return sizes


def page_paths(source_dir):
    """The documentation's pages, relative to the source tree."""
    docs = sorted(p.relative_to(source_dir).as_posix()
                  for p in (pathlib.Path(source_dir) / DOCS).glob("*.md"))
    return [README, *docs]
