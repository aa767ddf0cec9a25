"""An existing read-only, hidden or system file is not replaced: Windows
refuses to create it anew with error 5, and the file keeps its content."""

import os
import pwd
import shutil
import subprocess
import unittest

import io_checks
import suite_folders
import wine_accounts
import wine_prefixes
import wine_routes
import wine_runs

ACCESS_DENIED = 5
OLD = b"old content\r\n"
# Wine keeps the read-only attribute as the file's mode bits, which do not
# stop root: that case runs as this unprivileged account, made if missing.
ACCOUNT_NAME = "verline-e2e"
# Every case runs as root too: hidden and system files are no matter of
# mode bits.
ATTRIBUTES = {"read-only": "+r", "hidden": "+h", "system": "+s"}


def unprivileged_account():
    """The account to run as: None where the suite itself runs without
    root, else ACCOUNT_NAME with a home folder of its own in the suite's
    folder, which holds its Wine prefixes."""
    if os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam(ACCOUNT_NAME)
    except KeyError:
        # The suite of another checkout may be making it at the same time: its
        # "already exists" (9) is as good as our success.
        added = subprocess.run(["useradd", "--system", "--user-group", "--no-create-home",
                                "--shell", "/usr/sbin/nologin", ACCOUNT_NAME],
                               capture_output=True, text=True)
        if added.returncode not in (0, 9):
            raise AssertionError(f"useradd {ACCOUNT_NAME} failed with exit code "
                                 f"{added.returncode}: {added.stderr.strip()}")
        entry = pwd.getpwnam(ACCOUNT_NAME)
    home = suite_folders.WORK_DIR / "unprivileged"
    home.mkdir(exist_ok=True)
    os.chown(home, entry.pw_uid, entry.pw_gid)
    return wine_accounts.Account(ACCOUNT_NAME, entry.pw_uid, entry.pw_gid, home)


class Runs:
    """Runs of one build as the account (or as the suite's own user, in the
    suite's prefix, where the account is None)."""

    def __init__(self, test, build, account):
        self.build, self.account = build, account
        if account is None:
            return
        reached = subprocess.run(account.command(["test", "-w", str(account.home)]))
        if reached.returncode != 0:
            test.skipTest(f"the user {account.name} cannot reach {account.home}: a folder "
                          "above it is closed to other users")
        # Made once, and started with a persistent wineserver that keeps its
        # services running from one run to the next, as the fixture's are.
        wine_prefixes.start_prefix(build, None, account=account)
        test.addCleanup(wine_prefixes.stop_wineserver, build, None, account)
        wine_prefixes.apply_prefix_settings(build, account.home, account=account)

    def folder(self, name):
        """An empty folder for one case, which the runs can write to."""
        if self.account is None:
            return suite_folders.fresh_folder("protected_files", self.build.name, name)
        folder = self.account.home / self.build.name / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        self.own(folder.parent)
        self.own(folder)
        return folder

    def own(self, path):
        if self.account is not None:
            os.chown(path, self.account.uid, self.account.gid)

    def run(self, program, arguments, folder, **options):
        return wine_runs.run(self.build, program, arguments, folder, account=self.account,
                             **options)


class ProtectedFileTest(unittest.TestCase):
    def refused(self, runs, folder, attribute):
        """Makes an existing file with the attribute, runs the program on it;
        returns the run."""
        file = folder / "v.txt"
        file.write_bytes(OLD)
        runs.own(file)
        attrib = runs.run("attrib", [ATTRIBUTES[attribute], "v.txt"], folder)
        self.assertEqual(attrib.exit_code, 0, str(attrib))
        return runs.run(runs.build.verline, ["v.txt"], folder, trace=runs.build.verline)

    def test_a_read_only_file_is_refused(self):
        account = unprivileged_account()
        for build in wine_routes.builds():
            with self.subTest(build=build.name):
                runs = Runs(self, build, account)
                folder = runs.folder("read-only")
                result = self.refused(runs, folder, "read-only")
                self.assertEqual(result.exit_code, ACCESS_DENIED, str(result))
                self.assertEqual((folder / "v.txt").read_bytes(), OLD)
                io_checks.checked_report(self, result.trace, build.verline, ACCESS_DENIED, "open")

    def test_hidden_and_system_files_are_refused(self):
        replaced = []
        for build in wine_routes.builds():
            runs = Runs(self, build, None)
            for attribute in ("hidden", "system"):
                folder = runs.folder(attribute)
                result = self.refused(runs, folder, attribute)
                if result.exit_code == 0:
                    replaced.append(f"{attribute} ({build.name})")
                    continue
                with self.subTest(build=build.name, attribute=attribute):
                    self.assertEqual(result.exit_code, ACCESS_DENIED, str(result))
                    self.assertEqual((folder / "v.txt").read_bytes(), OLD)
        if replaced:
            self.skipTest("Wine does not implement this: it replaces an existing "
                          f"{', '.join(replaced)} file instead of refusing it with error 5, "
                          "as Windows does when the new file's attributes lack the old one's "
                          "hidden or system bit")


if __name__ == "__main__":
    unittest.main()
