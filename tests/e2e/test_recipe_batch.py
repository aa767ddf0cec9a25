"""The batch file recipe (recipes/winver.bat) run by Wine's own cmd, as a
user runs it, with the programs laid out as the release has them: the
program it chooses (the 32-bit one in a 32-bit prefix, the 64-bit one in a
64-bit prefix without the 32-bit kernel32.dll), the line it reads and how it
compares it for each Windows version that verline.exe alone is given, what
it ends with and says when verline.exe fails, is missing or cannot start,
and that it leaves its caller's variables as they were. And the examples of
README.md that show an interactive prompt, typed into cmd, with the build's
verline.exe."""

import shutil
import unittest

from markdown_it import MarkdownIt

import recipe_runs
import suite_folders
import wine_environment
import wine_routes
import wine_versions

BATCH = recipe_runs.RECIPES / "winver.bat"
PROMPT = "C:\\> "
# The file the recipes and the prompt examples write, in %TEMP%.
VERSION_FILE = "winver.txt"
CMD = "C:\\windows\\system32\\cmd.exe"
# A batch file that calls the recipe and then shows the variables it had set
# itself and those the recipe sets.
CALLER = """@echo off
set WINVER=the caller's
call "%~dp0winver.bat"
echo WINVER is %WINVER%
for %%V in (VERFILE VERLINE WINMAJOR WINMINOR WINNUMBER) do if defined %%V echo %%V is set
"""


def prompt_examples():
    """The examples of README.md and docs/*.md that show an interactive
    prompt: their indented or fenced blocks that begin with the prompt, each
    as (the commands typed, the lines they print)."""
    pages = [suite_folders.SOURCE_DIR / "README.md",
             *sorted((suite_folders.SOURCE_DIR / "docs").glob("*.md"))]
    blocks = [token.content.splitlines() for page in pages
              for token in MarkdownIt().parse(page.read_text(encoding="utf-8"))
              if token.type in ("code_block", "fence")]
    return [([line[len(PROMPT):] for line in lines if line.startswith(PROMPT)],
             [line for line in lines if not line.startswith(PROMPT)])
            for lines in blocks if lines and lines[0].startswith(PROMPT)]


def printed_at_prompt(output, folder):
    """What an interactive cmd printed after its first prompt, without its
    prompts and blank lines."""
    prompt = wine_environment.windows_path(folder) + ">"
    lines = output.decode("latin-1").split("\r\n")
    first = next(n for n, line in enumerate(lines) if line.startswith(prompt))
    printed = [line[len(prompt):] if line.startswith(prompt) else line for line in lines[first:]]
    return [line for line in printed if line]


class BatchRecipeTest(unittest.TestCase):
    def batch_folder(self, build, *case, own=recipe_runs.SHIPPED):
        """A folder with the recipe, saved with CR LF, and the programs laid
        out beside it as the release has them (`own` as there), and a
        temporary folder (with a blank in its name) in it."""
        folder = suite_folders.fresh_folder("recipe_batch", build.name, *case)
        (folder / BATCH.name).write_bytes(recipe_runs.with_crlf(BATCH.read_text()))
        recipe_runs.release_layout(build, folder, own)
        temp = folder / "temp folder"
        temp.mkdir()
        return folder, temp

    def prompt_folder(self, build, *case):
        """A folder with the build's program as verline.exe, as the prompt
        examples name it, and a temporary folder in it."""
        folder = suite_folders.fresh_folder("recipe_batch", build.name, *case)
        shutil.copyfile(build.verline, folder / "verline.exe")
        temp = folder / "temp folder"
        temp.mkdir()
        return folder, temp

    def recipe_prefix(self, build, name):
        prefix = recipe_runs.Prefix(self, build, name)
        if build.name == "win64":
            prefix.without_32_bit_programs()
        return prefix

    def test_the_line_read_and_compared(self):
        for build in wine_routes.builds():
            prefix = self.recipe_prefix(build, "recipe_batch")
            for version in recipe_runs.VERSIONS[build.name]:
                with self.subTest(build=build.name, version=version):
                    folder, temp = self.batch_folder(build, version)
                    prefix.set_temp(temp)
                    prefix.set_verline_version(version)
                    # Started from another folder: the recipe finds
                    # verline.exe beside itself.
                    batch = wine_environment.windows_path(folder / BATCH.name)
                    result = prefix.run("cmd", ["/c", batch], temp)
                    line = build.version_lines[version]
                    self.assertEqual(result.exit_code, 0, str(result))
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual((temp / VERSION_FILE).read_bytes(), line)
                    comparison = ("Windows 7 or later" if recipe_runs.at_least_windows_7(line)
                                  else "older than Windows 7")
                    self.assertEqual(result.stdout.decode("latin-1"),
                                     f"Windows version {line.decode('ascii').strip()}\r\n"
                                     f"{comparison}\r\n")

    def test_64_bit_windows_that_runs_32_bit_programs_gets_the_32_bit_one(self):
        # The 64-bit prefix with the 32-bit kernel32.dll: the recipe must take
        # verline.exe, which here is a program that runs in that prefix, and
        # leave x64\verline.exe, which here cannot start.
        build = wine_routes.BUILDS["win64"]
        prefix = recipe_runs.Prefix(self, build, "recipe_batch_wow64")
        kernel32 = prefix.path / "drive_c" / "windows" / "syswow64" / "kernel32.dll"
        kernel32.parent.mkdir(exist_ok=True)
        kernel32.unlink(missing_ok=True)
        kernel32.write_bytes(b"MZ")
        prefix.set_version(wine_versions.PREFIX_VERSION)
        folder, temp = self.batch_folder(build, "wow64")
        shutil.copyfile(build.verline, folder / "verline.exe")
        (folder / recipe_runs.RELEASE_PLACES["win64"]).write_bytes(recipe_runs.NOT_A_PROGRAM)
        prefix.set_temp(temp)
        result = prefix.run("cmd", ["/c", wine_environment.windows_path(folder / BATCH.name)], temp)
        self.assertEqual(result.exit_code, 0, str(result))
        self.assertEqual((temp / VERSION_FILE).read_bytes(), wine_versions.PREFIX_LINE)

    def test_what_it_ends_with_when_verline_fails_is_missing_or_cannot_start(self):
        # (case, what lies at the program's place, the exit code, what the
        # recipe's last line on standard error says of the program's path)
        cases = [
            ("verline.exe fails", recipe_runs.SHIPPED, 3, None),
            ("verline.exe is missing", recipe_runs.MISSING, 9009, '"{}" is missing'),
            ("verline.exe cannot start", recipe_runs.UNSTARTABLE, 9009,
             '"{}" could not be started'),
        ]
        for build in wine_routes.builds():
            prefix = self.recipe_prefix(build, "recipe_batch_failing")
            for case, own, exit_code, message in cases:
                with self.subTest(build=build.name, case=case):
                    folder, _ = self.batch_folder(build, case, own=own)
                    # verline.exe fails with 3: the folder does not exist.
                    prefix.set_temp(folder / "missing" / "temp")
                    batch = wine_environment.windows_path(folder / BATCH.name)
                    result = prefix.run(CMD, [], folder,
                                        command_line=f'cmd /c "{batch}"'.encode("latin-1"))
                    program = wine_environment.windows_path(
                        folder / recipe_runs.RELEASE_PLACES[build.name])
                    said = (message.format(program) if message
                            else "verline.exe failed with exit code 3")
                    self.assertEqual(result.exit_code, exit_code, str(result))
                    self.assertEqual(result.stdout, b"", "nothing a caller reads as a version")
                    self.assertTrue(result.stderr.endswith(said.encode("latin-1") + b"\r\n"),
                                    result.stderr)
                    self.assertFalse((folder / "missing").exists())

    def test_the_callers_variables_stay_as_they_were(self):
        build = wine_routes.builds()[-1]
        prefix = self.recipe_prefix(build, "recipe_batch_caller")
        folder, temp = self.batch_folder(build, "caller")
        (folder / "caller.bat").write_bytes(recipe_runs.with_crlf(CALLER))
        prefix.set_temp(temp)
        caller = wine_environment.windows_path(folder / "caller.bat")
        result = prefix.run("cmd", ["/c", caller], folder)
        self.assertEqual(result.exit_code, 0, str(result))
        self.assertEqual(result.stdout.decode("latin-1").split("\r\n")[-2:],
                         ["WINVER is the caller's", ""])

    def test_a_temporary_folder_outside_the_code_page(self):
        """%TEMP% under a user name that the ANSI code page lacks: the recipe
        passes the folder's short form, which every code page holds, where
        the file system gives one; where it gives none, verline.exe refuses
        the long name (1113) and the recipe says so. Either way nothing is
        written into the folder whose name the code page's best fit makes."""
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                prefix = recipe_runs.Prefix(self, build, "recipe_batch_unicode_temp")
                prefix.set_version(wine_versions.PREFIX_VERSION)
                folder, _ = self.batch_folder(build, "unicode temp")
                temp = folder / "\u0141ukasz temp"
                temp.mkdir()
                lookalike = folder / "Lukasz temp"
                lookalike.mkdir()
                (lookalike / VERSION_FILE).write_bytes(b"someone else's\r\n")
                prefix.set_temp(temp)
                short = prefix.run("cmd", ["/c", "for %I in (\"%TEMP%\") do @echo %~sI"], folder)
                has_short_form = short.stdout.strip().isascii() and b"~" in short.stdout
                batch = wine_environment.windows_path(folder / BATCH.name)
                result = prefix.run("cmd", ["/c", batch], folder)
                if has_short_form:
                    self.assertEqual(result.exit_code, 0, str(result))
                    self.assertEqual((temp / VERSION_FILE).read_bytes(), wine_versions.PREFIX_LINE)
                else:
                    self.assertEqual(result.exit_code, 1113, str(result))
                    self.assertEqual(result.stderr, b"verline.exe failed with exit code 1113\r\n")
                    self.assertEqual(list(temp.iterdir()), [])
                self.assertEqual(list(lookalike.iterdir()), [lookalike / VERSION_FILE])
                self.assertEqual((lookalike / VERSION_FILE).read_bytes(), b"someone else's\r\n")

    def test_the_prompt_examples_of_the_readme(self):
        examples = prompt_examples()
        self.assertGreaterEqual(len(examples), 2, "the usage example and the prompt recipe")
        for build in wine_routes.builds():
            prefix = recipe_runs.Prefix(self, build, "recipe_prompt")
            prefix.set_version("win7")  # the examples show 6.1
            for number, (commands, printed) in enumerate(examples, start=1):
                with self.subTest(build=build.name, example=number):
                    folder, temp = self.prompt_folder(build, "prompt", str(number))
                    prefix.set_temp(temp)
                    typed = "".join(command + "\r\n" for command in commands).encode("ascii")
                    result = prefix.run("cmd", [], folder, stdin=typed)
                    self.assertEqual(result.exit_code, 0, str(result))
                    self.assertEqual(printed_at_prompt(result.stdout, folder), printed,
                                     result.stdout)
                    self.assertEqual((temp / VERSION_FILE).read_bytes(),
                                     build.version_lines["win7"])
                if "echo %ERRORLEVEL%" not in commands:
                    continue
                with self.subTest(build=build.name, example=number, case="failing"):
                    # The same commands where %TEMP% does not exist: the
                    # first line printed, the error level, is the exit code.
                    folder, _ = self.prompt_folder(build, "prompt", str(number), "failing")
                    prefix.set_temp(folder / "missing")
                    result = prefix.run("cmd", [], folder, stdin=typed)
                    self.assertEqual(result.exit_code, 0, str(result))
                    self.assertEqual(printed_at_prompt(result.stdout, folder)[0], "3",
                                     result.stdout)


if __name__ == "__main__":
    unittest.main()
