"""The benchmark's publisher, bench/report.py --page, on a copy of the
benchmark's page with results made up here: it replaces the section
between the page's markers and nothing else, shows the chart by its path
from the page, gives the same page when run twice, and leaves a page
without markers as it is."""

import json
import pathlib
import re
import shutil
import sys
import tempfile
import unittest

import sources
import time_limits
from sources import SOURCE_DIR

PAGE = "docs/benchmark.md"
CHART = "bench/times.png"
BEGIN = "<!-- benchmark:begin (written by bench/run.sh --publish) -->"
END = "<!-- benchmark:end -->"
SUBJECT, FLOOR, FILE_FLOOR, PEER = "verline.exe", "empty", "file work", "peer"


def made_up_results(folder):
    """The two inputs of the report: the paired times and the files' facts."""
    names = (SUBJECT, FILE_FLOOR, FLOOR, PEER)
    times = {
        "subject": SUBJECT, "line": "6.1\r\n", "warmup": 1, "rounds": 20, "load": [0.5, 0.7],
        "programs": [{"name": name, "times": [40_000_000 + 10_000 * n * k for k in range(20)],
                      "failures": []} for n, name in enumerate(names)],
        "pairs": {name: [[40_000_000, 41_000_000 + 1000 * k] for k in range(20)]
                  for name in names[1:]},
    }
    shipped = str(sources.build_folder("win32") / "verline.exe")
    facts = {"path": shipped, "format": "pei-i386", "size": 2560,
             "imports": {"KERNEL32.dll": ["ExitProcess"]}, "instructions": 7,
             "instructions_text": "7"}
    images = [{"label": name, "32": facts, "64": dict(facts, format="pei-x86-64")}
              for name in names]
    (folder / "times.json").write_text(json.dumps(times))
    (folder / "images.json").write_text(json.dumps(images))


def undated(page):
    """A page without the day its results were measured."""
    return re.sub(r"^Measured [\d-]+, ", "Measured ", page, flags=re.MULTILINE)


class BenchmarkPageTest(unittest.TestCase):
    def setUp(self):
        self.tree = pathlib.Path(tempfile.mkdtemp(prefix="verline-benchmark-page-"))
        self.addCleanup(shutil.rmtree, self.tree)
        (self.tree / "docs").mkdir()
        self.page = self.tree / PAGE
        shutil.copyfile(SOURCE_DIR / PAGE, self.page)
        made_up_results(self.tree)

    def publish(self):
        return time_limits.run(
            [sys.executable, str(SOURCE_DIR / "bench" / "report.py"), "--times", "times.json",
             "--images", "images.json", "--wine", "wine-0.0", "--bits", "32",
             "--file-floor", FILE_FLOOR, "--floor", FLOOR, "--peer", PEER,
             "--page", PAGE, "--chart", CHART],
            time_limits.QUICK, cwd=self.tree, capture_output=True, text=True)

    def test_the_section_between_the_markers_is_written_anew(self):
        before = self.page.read_text(encoding="utf-8")
        published = self.publish()
        self.assertEqual(published.returncode, 0, published.stderr)
        after = self.page.read_text(encoding="utf-8")
        head, tail = before[:before.index(BEGIN)], before[before.index(END) + len(END):]
        self.assertTrue(after.startswith(head + BEGIN))
        self.assertTrue(after.endswith(END + tail))
        section = after[len(head):len(after) - len(tail)]
        self.assertIn('<img src="../bench/times.png"', section,
                      "the chart, named from the page's folder")
        self.assertIn("Measured ", section)
        self.assertIn(f"| {PEER} |", section)
        self.assertIn("wine-0.0", section)
        self.assertEqual(after.count(BEGIN), 1)
        self.publish()
        self.assertEqual(undated(self.page.read_text(encoding="utf-8")), undated(after),
                         "the same when run again")

    def test_a_page_without_markers_is_left_as_it_is(self):
        self.page.write_text("# Benchmark\n\nNo markers.\n", encoding="utf-8")
        published = self.publish()
        self.assertNotEqual(published.returncode, 0)
        self.assertIn("no benchmark section between its markers", published.stderr)
        self.assertEqual(self.page.read_text(encoding="utf-8"), "# Benchmark\n\nNo markers.\n")

    def test_the_shipped_page_has_its_markers_once(self):
        text = sources.page_text(PAGE)
        self.assertEqual((text.count(BEGIN), text.count(END)), (1, 1))
        self.assertLess(text.index(BEGIN), text.index(END))


if __name__ == "__main__":
    unittest.main()
