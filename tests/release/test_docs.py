"""The documentation's pages (README.md and docs/*.md) against what they
describe: every link and picture leads to a file and a heading that exist;
the sizes README.md states are the shipped files' own, and no other page
states them; the table of versions says what each Windows version setting
of the end-to-end suite gives; and the archive's name carries the project's
version."""

import re
import unittest

import sources
from sources import PROGRAMS, SOURCE_DIR, markdown_pages
import wine_versions

# The Windows names of README.md's table of versions, and the version
# settings of Wine that stand for them in the end-to-end suite.
WINE_SETTINGS = {
    "95": ("win95",), "NT 4.0": ("nt40",), "98": ("win98",), "ME": ("winme",),
    "2000": ("win2k",), "XP": ("winxp",), "XP x64": ("winxp64",), "Server 2003": ("win2k3",),
    "Vista": ("vista",), "7": ("win7",), "8": ("win8",), "8.1": ("win81",), "10": ("win10",),
}
# The table's names that the suite does not set, and why.
NOT_SET = {
    "Server 2008": "the suite sets the workstation of its time, Vista",
    "Server 2008 R2": "the suite sets the workstation of its time, 7",
    "11": "Wine 8 offers no setting for Windows 11",
    "Server 2012 and later": "the suite sets the workstation of its time, 8",
}
# The generated part of the benchmark's page, a record of one run.
BENCHMARK_RECORD = re.compile(r"<!-- benchmark:begin .*?<!-- benchmark:end -->", re.DOTALL)


class LinksTest(unittest.TestCase):
    def test_every_link_and_picture_leads_somewhere(self):
        pages = {page.path: page for page in sources.pages()}
        for page in pages.values():
            targets = [(words, target) for _, words, target in page.links()]
            targets += [("a picture", picture) for picture in page.pictures()]
            for words, target in targets:
                resolved = page.resolve(target)
                if resolved is None:
                    continue
                path, anchor = resolved
                with self.subTest(page=page.path, link=words, target=target):
                    self.assertTrue((SOURCE_DIR / path).exists(), f"{path} does not exist")
                    if anchor is not None:
                        self.assertIn(path, pages, "an anchor into a file that is no page")
                        self.assertIn(anchor, pages[path].anchors(),
                                      f"{path} has no heading with the anchor #{anchor}")

    def test_there_are_links_between_the_pages(self):
        readme = markdown_pages.Page.read(SOURCE_DIR, markdown_pages.README)
        linked = {readme.resolve(target)[0] for _, _, target in readme.links()}
        for path in markdown_pages.page_paths(SOURCE_DIR)[1:]:
            self.assertIn(path, linked, f"README.md leads nowhere to {path}")


class StatedFactsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = sources.page_text(markdown_pages.README)

    def test_the_sizes_are_the_shipped_files_own_and_stated_once(self):
        stated = dict(re.findall(r"^\| `([^`]+)` \| ([\d,]+) bytes \|", self.readme,
                                 re.MULTILINE))
        programs = {name.replace("/", "\\"): build for name, build in PROGRAMS.items()}
        self.assertEqual(sorted(stated), sorted(programs))
        for name, build in programs.items():
            size = (sources.build_folder(build) / "verline.exe").stat().st_size
            with self.subTest(program=name):
                self.assertEqual(stated[name], f"{size:,}",
                                 f"README.md states another size than that of {name}")
                for page in markdown_pages.page_paths(SOURCE_DIR):
                    text = BENCHMARK_RECORD.sub("", sources.page_text(page))
                    mentions = len(re.findall(rf"\b{size:,}\b|\b{size}\b", text))
                    self.assertEqual(mentions, 1 if page == markdown_pages.README else 0,
                                     f"{page} states the size of {name}: link to README.md's "
                                     f"instead")

    def test_the_versions_each_setting_gives(self):
        section = self.readme[self.readme.index("## What it cannot tell"):]
        section = section[:section.index("\n## ")]
        table = {}
        for line, names in re.findall(r"^\| `([\d.]+)` \| ([^|]+) \|$", section, re.MULTILINE):
            for name in names.split(", "):
                table[name.strip()] = f"{line}\r\n".encode("ascii")
        self.assertEqual(sorted(table), sorted([*WINE_SETTINGS, *NOT_SET]),
                         "each name of the table is set by the suite or said why not")
        lines = {**wine_versions.VERSION_LINES_32, **wine_versions.VERSION_LINES_64}
        for name, settings in WINE_SETTINGS.items():
            for setting in settings:
                with self.subTest(windows=name, setting=setting):
                    self.assertEqual(table[name], lines[setting])
        self.assertEqual(
            {setting for settings in WINE_SETTINGS.values() for setting in settings},
            set(lines), "every setting the suite runs is in the table")

    def test_the_archive_s_name_carries_the_project_version(self):
        version = sources.project_version()
        for page in markdown_pages.page_paths(SOURCE_DIR):
            for named in re.findall(r"verline-(\d[\w.]*)\.zip", sources.page_text(page)):
                with self.subTest(page=page):
                    self.assertEqual(named, version)


if __name__ == "__main__":
    unittest.main()
