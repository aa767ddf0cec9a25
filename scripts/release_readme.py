"""The release's README.txt, made for Windows users from the documentation,
and its CHANGELOG.txt, made from the changelog; and the recipe blocks that
the recipes page shows.

README.txt holds README.md and the pages of PAGES, in that order, without
the sections of LEFT_OUT (the building, the tests and the resolver, which a
user of the archive cannot use), as ASCII text with CR LF line ends:
headings underlined, paragraphs and list items wrapped, code blocks
indented, tables as columns or, where they are too wide, as one entry per
row. In it:
  - each recipe's block becomes the name of the recipe's file in the archive;
  - the text between the error-site markers becomes each program's table of
    error sites;
  - a picture and its caption, the lines from its tag to the next blank
    line, are left out: they have no plain-text form;
  - a code span keeps a mark, so that a literal never runs into the prose
    around it: double quotes, or single quotes around one that holds a
    double quote;
  - a link becomes its words, and, where they are not the heading it leads
    to, that heading in quotes; a link to anything README.txt does not hold
    is an error, and so is a block of commands for the build machine;
  - a character with no ASCII form is an error: the few typographic ones of
    ASCII become their ASCII look-alikes, but a letter is never replaced
    by another, which could make a sentence about that letter false.

CHANGELOG.txt is CHANGELOG.md in the same form: its title, its first
paragraph, which says what an entry holds, and the release entries, newest
first (each section whose heading is "VERSION \u2014 DATE", with those under
it). What else it holds is for those who make the release (the rest of the
introduction, the size history). A link becomes its words, and where it
leads to a section of README.txt, the name of that section and README.txt.
"""

import re
import textwrap

import markdown_pages

# The pages README.txt holds, after README.md, and the sections (with those
# under them) that it leaves out.
PAGES = ("docs/download.md", "docs/errors.md", "docs/recipes.md")
LEFT_OUT = {
    "README.md": ("Where next", "Building"),
    "docs/errors.md": ("Naming the source line of an address",),
    "docs/recipes.md": ("How the recipes are tested",),
}
# The page whose recipe blocks show the files in recipes/.
RECIPES_PAGE = "docs/recipes.md"
CHANGELOG = "CHANGELOG.md"
# The heading of a release's entry in the changelog: its version and date.
CHANGELOG_ENTRY = re.compile(r"(\d+\.\d+\.\d+) \u2014 \d{4}-\d\d-\d\d")

WIDTH = 76
CODE_INDENT = "    "
# The widest a table's column but the last may be for columns side by side.
NARROW = 26
# The underline of each level of heading in README.txt: the title, the
# chapters (in capitals), their sections and the sections of those.
UNDERLINES = ("=", "=", "-", "~")
# The few non-ASCII punctuation marks and signs the pages use, as ASCII. No
# letter: a page that speaks of a letter outside ASCII must say it in words.
ASCII = {"\u2013": "-", "\u2014": "--", "\u2026": "...", "\u00d7": "*", "\u2019": "'"}

ERROR_SITES = re.compile(r"^<!-- error sites: begin -->\n.*?^<!-- error sites: end -->$",
                         re.MULTILINE | re.DOTALL)
RECIPE = re.compile(r"^<!-- recipe: (\S+) -->\n```[\w-]*\n(.*?)^```$", re.MULTILINE | re.DOTALL)
RECIPE_MARKER = re.compile(r"^<!-- recipe: (\S+) -->$")
# Commands for the machine that builds and tests the project.
CONSOLE = "```console"
# Stands for a blank inside a code span while a paragraph is wrapped, so that
# no line breaks inside one.
KEEP_TOGETHER = "\x00"


def recipe_blocks(markdown):
    """The recipes a page shows: {path of the recipe's file: its text}, from
    each fenced block that a comment `<!-- recipe: PATH -->` introduces."""
    blocks = {}
    for match in RECIPE.finditer(markdown):
        path, text = match.groups()
        if path in blocks:
            raise ValueError(f"the recipe {path} is shown twice")
        blocks[path] = text
    return blocks


def archive_name(path):
    """A file's name in the archive as a Windows user writes it."""
    return path.replace("/", "\\")


def recipe_in_archive(path):
    """The name in the archive of the recipe at `path` in the sources: at
    the top, beside the programs it runs."""
    return path.rpartition("/")[2]


def marked_code(code):
    """A code span's text in the quotes that mark it as a literal: double
    ones, or single ones where it holds a double quote."""
    for quote in ('"', "'"):
        if quote not in code:
            return quote + code + quote
    raise ValueError(f"the code span {code!r} holds both kinds of quote: README.txt cannot mark it")


def fill(text, first="", rest=""):
    """Text already without markup, wrapped to the width: no word is broken,
    not even at a hyphen, and no code span."""
    lines = textwrap.wrap(text, width=WIDTH, initial_indent=first, subsequent_indent=rest,
                          break_long_words=False, break_on_hyphens=False)
    return [line.replace(KEEP_TOGETHER, " ") for line in lines]


class Renderer:
    """Turns the kept sections of the pages into README.txt's lines. `headings`
    holds, for each (page, anchor) that README.txt holds, the heading as it
    shows there; (page, None) for a page it holds. A renderer for another
    file than README.txt names that file `document` in the links that lead
    to README.txt."""

    def __init__(self, page, headings, document=None):
        self.page = page
        self.headings = headings
        self.document = document

    def link(self, words, target, bare_words):
        """A link as text: its words, and where they are not the heading it
        leads to (`bare_words` are the words without the marks of their code
        spans), that heading; the address of another site."""
        resolved = self.page.resolve(target)
        if resolved is None:
            return f"{words} ({target})"
        if resolved not in self.headings:
            raise ValueError(f"{self.page.path}: the link to {target} leads to what README.txt "
                             f"does not hold")
        heading = self.headings[resolved]
        where = f" in {self.document}" if self.document else ""
        if heading is None:
            return f"{words} (see {self.document})" if self.document else words
        if bare_words.replace(KEEP_TOGETHER, " ").lower() == heading.lower():
            return f'"{heading}"{where}'
        return f'{words} (see "{heading}"{where})'

    def inline(self, text, code=marked_code):
        """A paragraph's or a cell's text without its markup: code spans as
        `code` gives them (with KEEP_TOGETHER for their blanks), links as
        link()."""
        def plain(match):
            if match["target"]:
                return self.link(self.inline(match["words"]), match["target"],
                                 self.inline(match["words"], code=str))
            return code(match["code"]).replace(" ", KEEP_TOGETHER)
        return markdown_pages.LINK_OR_CODE.sub(plain, text)

    def wrap(self, text, first="", rest=""):
        return fill(self.inline(text), first, rest)

    def table(self, rows):
        """A Markdown table as text: columns where every column but the last is
        narrow, else one entry per row, its first cell on a line of its own."""
        cells = [[self.inline(cell.strip()) for cell in row.strip().strip("|").split("|")]
                 for row in rows if not re.fullmatch(r"\|(-+\|)+", row.strip())]
        header, body = cells[0], cells[1:]
        widths = [max(len(row[i]) for row in cells) for i in range(len(header) - 1)]
        last = WIDTH - sum(widths) - 2 * len(widths)
        # The longest word of the last column, which no line may break.
        longest = max(len(word) for row in cells for word in row[-1].split(" "))
        lines = []
        if all(w <= NARROW for w in widths) and last >= max(40, longest):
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

    def blocks(self, lines):
        """The text lines of one section's body, block by block."""
        out = []
        i = 0

        def block(new_lines):
            if out:
                out.append("")
            out.extend(new_lines)

        while i < len(lines):
            line = lines[i]
            if not line.strip():
                i += 1
            elif RECIPE_MARKER.match(line):
                (path,) = RECIPE_MARKER.match(line).groups()
                if not lines[i + 1].startswith("```"):
                    raise ValueError(f"{self.page.path}: no block after the marker of {path}")
                name = recipe_in_archive(path)
                block(self.wrap(f"The recipe is the file `{name}` of the archive."))
                i = lines.index("```", i + 2) + 1
            elif line.startswith("<!--"):
                if not line.rstrip().endswith("-->"):
                    raise ValueError(f"a comment over more than one line: {line}")
                i += 1
            elif line.startswith("<img "):
                # A picture and its caption have no plain-text form.
                while i < len(lines) and lines[i].strip():
                    i += 1
            elif line.startswith(CONSOLE):
                raise ValueError(f"{self.page.path}: commands for the build machine in a part "
                                 "that README.txt holds")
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
            elif line.startswith("|"):
                rows = []
                while i < len(lines) and lines[i].startswith("|"):
                    rows.append(lines[i])
                    i += 1
                block(self.table(rows))
            elif line.startswith("- "):
                items = []
                while i < len(lines) and (lines[i].startswith("- ") or lines[i].startswith("  ")):
                    if lines[i].startswith("- "):
                        items.append(lines[i][2:])
                    else:
                        items[-1] += " " + lines[i].strip()
                    i += 1
                block([wrapped for item in items for wrapped in self.wrap(item, "- ", "  ")])
            else:
                paragraph = []
                while i < len(lines) and lines[i].strip() and not lines[i].startswith(
                        ("|", "- ", "```", "<!--", "<img ", CODE_INDENT)):
                    paragraph.append(lines[i].strip())
                    i += 1
                block(self.wrap(" ".join(paragraph)))
        return out


def kept_sections(page):
    """The page's sections that README.txt holds, with the level each has
    there: README.md's title is README.txt's title, its sections are
    chapters; another page's title is a chapter."""
    shift = 1 if page.path == markdown_pages.README else 0
    left_out = LEFT_OUT.get(page.path, ())
    unknown = set(left_out) - {section.heading for section in page.sections}
    if unknown:
        raise ValueError(f"{page.path} has no sections {sorted(unknown)} to leave out")
    kept = []
    leaving_out_below = None  # the level of a section left out, while in it
    for section in page.sections:
        if leaving_out_below is not None and section.level > leaving_out_below:
            continue
        leaving_out_below = section.level if section.heading in left_out else None
        if leaving_out_below is None:
            level = section.level - shift
            if level >= len(UNDERLINES):
                raise ValueError(f"{page.path}: {section.heading} is too deep for README.txt")
            kept.append((level, section))
    return kept


def shown_heading(level, heading):
    return heading.upper() if level == 1 else heading


def error_sites_tables(sites):
    """The tables of error sites, one for each program (its name in the
    archive and the rows of its table, as scripts/error_sites.py reads them),
    as a page would write them."""
    lines = []
    for program, rows in sites:
        lines += [f"`{archive_name(program)}` detects its own errors at these addresses:", "",
                  "| Address | Step | Error numbers |", "|---|---|---|"]
        lines += [f"| {row['offset']} | {row['step']} | {row['errors']} |" for row in rows]
        lines.append("")
    return "\n".join(lines).rstrip("\n")


def read_pages(source_dir, error_sites):
    """README.md and PAGES, with the tables of error sites in their place."""
    pages = []
    found = 0
    for path in (markdown_pages.README, *PAGES):
        text = (source_dir / path).read_text(encoding="utf-8")
        text, count = ERROR_SITES.subn(lambda _: error_sites_tables(error_sites), text)
        found += count
        pages.append(markdown_pages.Page.of_text(path, text))
    if found != 1:
        raise ValueError(f"the pages have {found} places for the tables of error sites, not one")
    return pages


def ascii_form(text):
    """`text` with the few non-ASCII characters of the pages in their ASCII
    form, before anything is measured: "..." is three columns wide."""
    for character, replacement in ASCII.items():
        text = text.replace(character, replacement)
    return text


def readme_headings(pages, kept):
    """{(page, anchor): the heading as README.txt shows it} for each section
    that README.txt holds, and (page, None) for each page."""
    headings = {}
    for page, sections in zip(pages, kept):
        headings[(page.path, None)] = None
        for level, section in sections:
            headings[(page.path, section.anchor)] = shown_heading(level, section.heading)
    return headings


def section_lines(renderer, level, heading, body_lines, first):
    """A section's lines in the text: its heading, underlined for its level,
    after the blank lines that part it from what comes before (none for the
    `first`), and its body."""
    lines = [] if first else [""] * (2 if level <= 1 else 1)
    lines += [heading, UNDERLINES[level] * len(heading)]
    body = renderer.blocks([ascii_form(line) for line in body_lines])
    return lines + (["", *body] if body else [])


def crlf_ascii(lines):
    """The lines as ASCII text with CR LF line ends, each without blanks at
    its end; a character with no ASCII form is an error."""
    text = ascii_form("\n".join(line.rstrip() for line in lines) + "\n")
    strange = sorted({c for c in text if not (" " <= c <= "~" or c == "\n")})
    if strange:
        raise ValueError(f"the pages have characters with no ASCII form here: {strange}")
    return text.replace("\n", "\r\n")


def plain_text(source_dir, version, error_sites):
    """README.txt for the release VERSION as plain ASCII text with CR LF line
    ends, with the tables of the programs' error sites (see
    error_sites_tables) in their place."""
    if not error_sites:
        raise ValueError("README.txt needs the tables of error sites")
    pages = read_pages(source_dir, error_sites)
    kept = [kept_sections(page) for page in pages]
    headings = readme_headings(pages, kept)
    title = f"verline {version}"
    lines = []
    for page, sections in zip(pages, kept):
        renderer = Renderer(page, headings)
        for level, section in sections:
            heading = title if level == 0 else ascii_form(shown_heading(level, section.heading))
            lines += section_lines(renderer, level, heading, section.lines, not lines)
    lines += ["", "", "LICENCE", "=======", "",
              "BSD Zero Clause; the text is in LICENSE.txt."]
    return crlf_ascii(lines)


def changelog_entries(page):
    """The changelog's release entries, each section whose heading is
    "VERSION \u2014 DATE" and the sections under it, with their levels in
    CHANGELOG.txt (the entries are chapters)."""
    entries = []
    entry_level = None  # the level of the entry being kept, while in it
    for section in page.sections[1:]:
        if entry_level is not None and section.level > entry_level:
            entries.append((section.level - 1, section))
        elif CHANGELOG_ENTRY.fullmatch(section.heading):
            entry_level = section.level
            entries.append((section.level - 1, section))
        else:
            entry_level = None
    if not entries:
        raise ValueError(f"{CHANGELOG} has no release entry")
    return entries


def first_paragraph(lines):
    """The lines of the first paragraph among `lines`."""
    start = next(n for n, line in enumerate(lines) if line.strip())
    end = next((n for n in range(start, len(lines)) if not lines[n].strip()), len(lines))
    return lines[start:end]


def changelog_text(source_dir):
    """CHANGELOG.txt: CHANGELOG.md's title, its first paragraph and its
    release entries as plain ASCII text with CR LF line ends, its links as
    words (those that lead to README.txt naming its section there)."""
    changelog = markdown_pages.Page.read(source_dir, CHANGELOG)
    pages = [markdown_pages.Page.read(source_dir, path) for path in (markdown_pages.README,
                                                                       *PAGES)]
    renderer = Renderer(changelog, readme_headings(pages, map(kept_sections, pages)),
                        "README.txt")
    title = changelog.sections[0]
    lines = section_lines(renderer, 0, ascii_form(title.heading),
                          first_paragraph(title.lines), True)
    for level, section in changelog_entries(changelog):
        lines += section_lines(renderer, level, ascii_form(shown_heading(level, section.heading)),
                               section.lines, False)
    return crlf_ascii(lines)
