"""The copy of the sources that the release tests build in: what git tracks
and what a test names, nothing else of the checkout, and never anything
that a symbolic link leads to. A checkout may hold a Wine prefix whose user
folders link to the home folder: following such a link once filled the
machine. The checkout here is a small one made for the test, with a folder
beside it that the links lead to."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from sources import copy_sources


def git(checkout, *arguments):
    subprocess.run(["git", "-C", str(checkout), *arguments], check=True,
                   capture_output=True)


def listing(folder):
    """{path relative to the folder: "link -> target" or the file's text}
    for every file and link below it, links not followed."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = pathlib.Path(parent) / name
            relative = path.relative_to(folder).as_posix()
            if path.is_symlink():
                found[relative] = "link -> " + os.readlink(path)
            elif path.is_file():
                found[relative] = path.read_text()
    return found


class CopySourcesTest(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="verline-sources-"))
        self.addCleanup(shutil.rmtree, self.work)
        # What the links lead to: a folder outside the checkout.
        self.outside = self.work / "home"
        self.outside.mkdir()
        (self.outside / "private.txt").write_text("the user's own\n")
        self.checkout = self.work / "checkout"
        (self.checkout / "src").mkdir(parents=True)
        (self.checkout / "src" / "main.cpp").write_text("tracked\n")
        (self.checkout / "gone.txt").write_text("tracked, then deleted\n")
        (self.checkout / "main-link").symlink_to("src/main.cpp")
        (self.checkout / "tracked-home-link").symlink_to(self.outside)
        git(self.checkout, "init", "-q")
        git(self.checkout, "add", ".")
        (self.checkout / "gone.txt").unlink()
        # Untracked: a stray file, a build's output, and a prefix's link to
        # the home folder.
        (self.checkout / "notes.txt").write_text("untracked\n")
        (self.checkout / "build").mkdir()
        (self.checkout / "build" / "named.txt").write_text("named by the test\n")
        (self.checkout / "build" / "other.txt").write_text("not named\n")
        (self.checkout / "build" / "prefix").mkdir()
        (self.checkout / "build" / "prefix" / "Documents").symlink_to(self.outside)

    def test_what_git_tracks_and_what_the_test_names_links_as_links(self):
        copy = self.work / "copy"
        copy_sources(copy, self.checkout, extra=["build/named.txt"])
        self.assertEqual(listing(copy), {
            "src/main.cpp": "tracked\n",
            "main-link": "link -> src/main.cpp",
            "tracked-home-link": f"link -> {self.outside}",
            "build/named.txt": "named by the test\n",
        })

    def test_a_tracked_file_in_a_folder_linked_out_of_the_tree_is_refused(self):
        (self.outside / "main.cpp").write_text("outside\n")
        shutil.rmtree(self.checkout / "src")
        (self.checkout / "src").symlink_to(self.outside)
        with self.assertRaisesRegex(ValueError, r"src/main\.cpp: its folder is a link"):
            copy_sources(self.work / "copy", self.checkout)


if __name__ == "__main__":
    unittest.main()
