"""README.md for the release: the recipe blocks it holds, and the plain-text
README.txt made from it for Windows users.

README.txt holds the opening of README.md and its sections Usage and
Recipes, in ASCII with CR LF line ends: headings underlined, paragraphs and
list items wrapped, code blocks indented, tables as columns or, where they
are too wide, as one entry per row.
"""

import re
import textwrap

# The sections of README.md that README.txt holds, after its opening.
SECTIONS = ("Usage", "Recipes")
WIDTH = 76
CODE_INDENT = "    "
# The few non-ASCII characters README.md uses, as ASCII.
ASCII = {"\u2013": "-", "\u2014": "--", "\u2026": "...", "\u00d7": "*", "\u2019": "'"}

# Where README.txt holds the table of the program's error sites: a comment of
# its own line in README.md.
ERROR_SITES = re.compile(r"^<!-- error sites\b.*-->$", re.MULTILINE)

RECIPE = re.compile(r"^<!-- recipe: (\S+) -->\n```[\w-]*\n(.*?)^```$", re.MULTILINE | re.DOTALL)
CODE_SPAN = re.compile(r"(`+) ?(.*?) ?\1")
LINK = re.compile(r"\[([^\]]+)\]\(([^)]+)\)")
# Stands for a blank inside a code span while a paragraph is wrapped, so that
# no line breaks inside one.
KEEP_TOGETHER = "\x00"


def recipe_blocks(markdown):
    """The recipes README.md shows: {path of the recipe's file: its text}, from
    each fenced block that a comment `<!-- recipe: PATH -->` introduces."""
    blocks = {}
    for match in RECIPE.finditer(markdown):
        path, text = match.groups()
        if path in blocks:
            raise ValueError(f"README.md shows the recipe {path} twice")
        blocks[path] = text
    return blocks


def sections(markdown):
    """README.md's opening (after its title) and its `## ` sections by name."""
    opening, *rest = re.split(r"^## ", markdown, flags=re.MULTILINE)
    named = {}
    for section in rest:
        name, _, body = section.partition("\n")
        named[name.strip()] = body
    title, _, opening = opening.partition("\n")
    if not title.startswith("# "):
        raise ValueError("README.md does not begin with its title")
    return opening, named


def link(match):
    """A link's words; those of a link to a section of the file in quotes."""
    words, target = match.groups()
    return f'"{words}"' if target.startswith("#") else words


def inline(text):
    """A paragraph's or a cell's text without its markup: code spans keep
    their text (with KEEP_TOGETHER for their blanks), links their words."""
    pieces = []
    position = 0
    for match in CODE_SPAN.finditer(text):
        pieces.append(LINK.sub(link, text[position:match.start()]))
        pieces.append(match.group(2).replace(" ", KEEP_TOGETHER))
        position = match.end()
    pieces.append(LINK.sub(link, text[position:]))
    return "".join(pieces)


def fill(text, first="", rest=""):
    """Text already without markup, wrapped to the width: no word is broken,
    not even at a hyphen, and no code span."""
    lines = textwrap.wrap(text, width=WIDTH, initial_indent=first, subsequent_indent=rest,
                          break_long_words=False, break_on_hyphens=False)
    return [line.replace(KEEP_TOGETHER, " ") for line in lines]


def wrap(text, first="", rest=""):
    return fill(inline(text), first, rest)


def table(rows):
    """A Markdown table as text: columns where every column but the last is
    narrow, else one entry per row, its first cell on a line of its own."""
    cells = [[inline(cell.strip()) for cell in row.strip().strip("|").split("|")]
             for row in rows if not re.fullmatch(r"\|(-+\|)+", row.strip())]
    header, body = cells[0], cells[1:]
    widths = [max(len(row[i]) for row in cells) for i in range(len(header) - 1)]
    last = WIDTH - sum(widths) - 2 * len(widths)
    lines = []
    if all(w <= 20 for w in widths) and last >= 40:
        for n, row in enumerate(cells):
            start = "".join(cell.ljust(w + 2) for cell, w in zip(row, widths))
            lines += fill(row[-1], start, " " * len(start)) or [start.rstrip()]
            if n == 0:
                lines.append("  ".join("-" * w for w in widths + [last]))
        return [line.replace(KEEP_TOGETHER, " ") for line in lines]
    for row in body:
        lines += fill(row[0])
        for n, cell in enumerate(row[1:], start=1):
            label = f"{header[n]}: " if n > 1 else ""
            lines += fill(label + cell, CODE_INDENT, CODE_INDENT)
    return lines


def blocks(body):
    """The text lines of one piece of README.md, block by block."""
    out = []
    lines = body.split("\n")
    i = 0

    def block(new_lines):
        if out:
            out.append("")
        out.extend(new_lines)

    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("<!--"):
            if not line.rstrip().endswith("-->"):
                raise ValueError(f"a comment over more than one line: {line}")
            i += 1
        elif line.startswith("<img "):  # a picture has no plain-text form
            if not line.rstrip().endswith(">"):
                raise ValueError(f"a picture over more than one line: {line}")
            i += 1
        elif line.startswith("```"):
            end = lines.index("```", i + 1)
            block([CODE_INDENT + code if code else "" for code in lines[i + 1:end]])
            i = end + 1
        elif line.startswith(CODE_INDENT):
            code = []
            while i < len(lines) and (lines[i].startswith(CODE_INDENT) or not lines[i].strip()):
                code.append(lines[i].rstrip())
                i += 1
            while code and not code[-1]:
                code.pop()
            block(code)
        elif line.startswith("#"):
            level, _, heading = line.partition(" ")
            heading = inline(heading).replace(KEEP_TOGETHER, " ")
            if level == "###":
                block([heading, "-" * len(heading)])
            else:
                raise ValueError(f"a heading of level {len(level)} inside a section: {line}")
            i += 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            block(table(rows))
        elif line.startswith("- "):
            items = []
            while i < len(lines) and (lines[i].startswith("- ") or lines[i].startswith("  ")):
                if lines[i].startswith("- "):
                    items.append(lines[i][2:])
                else:
                    items[-1] += " " + lines[i].strip()
                i += 1
            block([wrapped for item in items for wrapped in wrap(item, "- ", "  ")])
        else:
            paragraph = []
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(
                    ("#", "|", "- ", "```", "<!--", CODE_INDENT)):
                paragraph.append(lines[i].strip())
                i += 1
            block(wrap(" ".join(paragraph)))
    return out


def error_sites_tables(sites):
    """The tables of error sites, one for each program (its name in the
    archive and the rows of its table, as scripts/error_sites.py reads them),
    as README.md would write them."""
    lines = []
    for program, rows in sites:
        lines += [f"{program} detects its own errors at these addresses:", "",
                  "| Address | Step | Error numbers |", "|---|---|---|"]
        lines += [f"| {row['offset']} | {row['step']} | {row['errors']} |" for row in rows]
        lines.append("")
    return "\n".join(lines)


def plain_text(markdown, version, error_sites=None):
    """README.txt: README.md's opening and its sections Usage and Recipes as
    plain ASCII text with CR LF line ends, under the title `verline VERSION`;
    with the tables of the programs' error sites (see error_sites_tables), if
    given, in their place."""
    if error_sites:
        markdown, found = ERROR_SITES.subn(lambda _: error_sites_tables(error_sites), markdown)
        if found != 1:
            raise ValueError(f"README.md has {found} places for the tables of error sites, "
                             "not one")
    opening, named = sections(markdown)
    title = f"verline {version}"
    lines = [title, "=" * len(title), ""] + blocks(opening)
    for name in SECTIONS:
        heading = name.upper()
        lines += ["", "", heading, "=" * len(heading), ""] + blocks(named[name])
    lines += ["", "", "LICENCE", "=======", "",
              "BSD Zero Clause; the text is in LICENSE.txt."]
    text = "\n".join(line.rstrip() for line in lines) + "\n"
    for character, replacement in ASCII.items():
        text = text.replace(character, replacement)
    strange = sorted({c for c in text if not (" " <= c <= "~" or c == "\n")})
    if strange:
        raise ValueError(f"README.md has characters with no ASCII form here: {strange}")
    return text.replace("\n", "\r\n")
