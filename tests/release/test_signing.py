"""scripts/release.sh with a signing certificate: a throw-away self-signed one
that openssl makes here, its key protected by a password. In a copy of the
sources the release is made unsigned, then signed with the certificate and
key files (the password from the environment) and with a PKCS#12 bundle
(the password from a file), then unsigned again. Both programs of each signed
archive carry a signature that osslsigncode accepts against the certificate,
a true checksum, and otherwise the unsigned bytes; the readers of the
binary tests' second opinions (tests/binary/second_opinion_test.py) find in
them what our reader finds, with no warning but the documented ones; they
still run under Wine
(the 32-bit one wherever 32-bit Wine starts) with the Windows versions that
the recipe runs use, older and newer than Windows 7, and write the right
line; and the unsigned archive is the same before and after."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import pefile

import recipe_runs
import sources
import time_limits
from sources import PROGRAMS, SOURCE_DIR, copy_sources, release
import suite_folders
import wine_routes

PASSWORD = "throw-away password"
WRONG_PASSWORD = "not the password"
SECURITY_DIRECTORY = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
# The binary tests' second opinions, run on a signed program; CTest passes
# our reader's tool, pe_facts, as VERLINE_PE_FACTS.
SECOND_OPINIONS = SOURCE_DIR / "tests" / "binary" / "second_opinion_test.py"


def run(command, cwd, env=None):
    """Runs a command; its output, or a failure that shows it."""
    completed = time_limits.run(command, time_limits.BUILD, cwd=cwd, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if completed.returncode != 0:
        raise AssertionError(f"{command} failed ({completed.returncode}):\n"
                             f"{completed.stdout}{completed.stderr}")
    return completed.stdout + completed.stderr


def make_certificate(folder, name):
    """A self-signed code-signing certificate and its key, encrypted with
    PASSWORD, as PEM files, and both in a PKCS#12 bundle."""
    certificate, key, bundle = (folder / f"{name}.{kind}" for kind in ("crt", "key", "p12"))
    env = dict(os.environ, THROW_AWAY_PASSWORD=PASSWORD)
    password = ["-passout", "env:THROW_AWAY_PASSWORD"]
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2",
         "-subj", f"/CN={name}", "-addext", "extendedKeyUsage=codeSigning",
         "-keyout", key, "-out", certificate, *password], folder, env)
    run(["openssl", "pkcs12", "-export", "-in", certificate, "-inkey", key, "-out", bundle,
         "-passin", "env:THROW_AWAY_PASSWORD", *password], folder, env)
    return certificate, key, bundle


class SignedReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="verline-signing-"))
        try:
            cls.make_releases()
        except BaseException:
            shutil.rmtree(cls.work)
            raise

    @classmethod
    def make_releases(cls):
        cls.tree = cls.work / "sources"
        copy_sources(cls.tree)
        keys = cls.work / "keys"
        keys.mkdir()
        (keys / "password").write_text(PASSWORD + "\n")
        cls.certificate, key, bundle = make_certificate(keys, "verline release test")
        cls.stranger, _, _ = make_certificate(keys, "someone else")
        cls.name = f"verline-{sources.project_version()}.zip"
        output = cls.tree / "build" / "release"
        environment = dict(os.environ)
        environment.pop("VERLINE_SIGNING_PASSWORD", None)

        def release_with(name, *options, env=environment):
            cls.logs[name] = run(["bash", "scripts/release.sh", *options], cls.tree, env)
            kept = cls.work / name
            shutil.copytree(output, kept)
            return kept

        cls.logs = {}
        cls.unsigned = release_with("unsigned")
        # Each signed release by how it was signed; the names serve as folder
        # names too.
        cls.signed = {
            "certificate-and-key": release_with(
                "certificate-and-key", "--certificate", str(cls.certificate), "--key", str(key),
                env=dict(environment, VERLINE_SIGNING_PASSWORD=PASSWORD)),
            "pkcs12-bundle": release_with(
                "pkcs12-bundle", "--pkcs12", str(bundle), "--password-file", str(keys / "password")),
        }
        cls.unsigned_again = release_with("unsigned-again")
        # A wrong password: the script fails and leaves no archive behind.
        cls.refused = time_limits.run(
            ["bash", "scripts/release.sh", "--pkcs12", str(bundle)], time_limits.BUILD,
            cwd=cls.tree, env=dict(environment, VERLINE_SIGNING_PASSWORD=WRONG_PASSWORD),
            stdin=subprocess.DEVNULL, capture_output=True, text=True)
        cls.left_after_refusal = sorted(p.name for p in output.iterdir())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def members(self, folder):
        with zipfile.ZipFile(folder / self.name) as archive:
            return {name: archive.read(name) for name in archive.namelist()}

    def signed_programs(self):
        """(how it was signed, program name, bytes) for each signed program."""
        return [(how, name, self.members(folder)[name])
                for how, folder in self.signed.items() for name in PROGRAMS]

    def unpacked(self, how, name, data):
        path = self.work / "unpacked" / how / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    def test_osslsigncode_accepts_the_signatures_against_the_certificate(self):
        for how, name, data in self.signed_programs():
            with self.subTest(signed_with=how, program=name):
                path = self.unpacked(how, name, data)
                verified = run(["osslsigncode", "verify", "-CAfile", str(self.certificate),
                                "-in", str(path)], self.work)
                self.assertIn("Signature verification: ok", verified)
                self.assertIn("/CN=verline release test", verified)
                # Checked against another certificate, the signature is refused.
                refused = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.stranger),
                                          "-in", str(path)], capture_output=True, text=True)
                self.assertNotEqual(refused.returncode, 0, refused.stdout)

    def test_the_signed_programs_carry_a_true_checksum(self):
        for how, name, data in self.signed_programs():
            with self.subTest(signed_with=how, program=name):
                image = pefile.PE(data=data)
                self.assertGreater(image.OPTIONAL_HEADER.DATA_DIRECTORY[SECURITY_DIRECTORY].Size, 0)
                self.assertEqual(image.OPTIONAL_HEADER.CheckSum, image.generate_checksum())

    def test_other_readers_find_what_ours_finds_in_the_signed_programs(self):
        for how, name, data in self.signed_programs():
            with self.subTest(signed_with=how, program=name):
                path = self.unpacked(how, name, data)
                opinions = time_limits.run(
                    ["/usr/bin/python3", str(SECOND_OPINIONS)], time_limits.QUICK,
                    capture_output=True, text=True, env=dict(os.environ, VERLINE_PE_FILE=str(path)))
                self.assertEqual(opinions.returncode, 0, opinions.stdout + opinions.stderr)

    def test_signing_adds_the_signature_and_nothing_else(self):
        unsigned = self.members(self.unsigned)
        for how, name, data in self.signed_programs():
            with self.subTest(signed_with=how, program=name):
                self.assertNotEqual(data, unsigned[name])
                path = self.unpacked(how, name, data)
                stripped = path.with_suffix(".stripped")
                run(["osslsigncode", "remove-signature", "-in", str(path), "-out", str(stripped)],
                    self.work)
                self.assertEqual(stripped.read_bytes(), unsigned[name])
        for how, folder in self.signed.items():
            with self.subTest(signed_with=how):
                members = self.members(folder)
                self.assertEqual(list(members), list(unsigned))
                for name in ("README.txt", "LICENSE.txt"):
                    self.assertEqual(members[name], unsigned[name])
                # The checksums, beside the archives and inside, are those of
                # the signed release, unpacked as Explorer unpacks it.
                check = self.work / "check" / how
                shutil.copytree(folder, check)
                run(["sha256sum", "--check", "--strict", release.CHECKSUMS], check)
                unpacked = check / self.name.removesuffix(".zip")
                with zipfile.ZipFile(check / self.name) as archive:
                    archive.extractall(unpacked)
                run(["sha256sum", "--check", "--strict", release.CHECKSUMS], unpacked)

    def test_the_unsigned_release_is_unchanged_by_signing(self):
        for name in (self.name, release.CHECKSUMS):
            with self.subTest(file=name):
                self.assertEqual((self.unsigned_again / name).read_bytes(),
                                 (self.unsigned / name).read_bytes())
        unsigned = self.members(self.unsigned)
        for name, preset in PROGRAMS.items():
            self.assertEqual(unsigned[name],
                             (self.tree / "build" / preset / "verline.exe").read_bytes())
            self.assertFalse(pefile.PE(data=unsigned[name]).OPTIONAL_HEADER
                             .DATA_DIRECTORY[SECURITY_DIRECTORY].Size)

    def test_a_refused_password_leaves_no_release(self):
        self.assertNotEqual(self.refused.returncode, 0, self.refused.stdout)
        self.assertEqual(self.left_after_refusal, [])

    def test_the_password_is_never_shown(self):
        for name, log in [*self.logs.items(), ("refused", self.refused.stdout + self.refused.stderr)]:
            with self.subTest(run=name):
                self.assertNotIn(PASSWORD, log)
                self.assertNotIn(WRONG_PASSWORD, log)

    def test_the_signed_programs_run_under_wine(self):
        # The suite's fixture has chosen the builds that run here: the 64-bit
        # one always, the 32-bit one wherever 32-bit Wine starts (e2e.builds
        # fails where that is our fault).
        builds = {build.name: build for build in wine_routes.builds()}
        self.assertIn("win64", builds)
        for name, preset in PROGRAMS.items():
            build = builds.get(preset)
            if build is None:
                with self.subTest(program=name):
                    self.skipTest(f"the signed {name} is not run: {wine_routes.wine32_refusal()}")
                continue
            prefix = recipe_runs.Prefix(self, build, "signed_release")
            programs = {how: self.unpacked(how, name, self.members(folder)[name])
                        for how, folder in self.signed.items()}
            for version in recipe_runs.VERSIONS[preset]:
                line = build.version_lines[version]
                prefix.set_version(version)
                for how, program in programs.items():
                    with self.subTest(program=name, signed_with=how, version=version):
                        runs = suite_folders.fresh_folder("signed_release", preset, how, version)
                        result = prefix.run(program, ["version.txt"], runs)
                        self.assertEqual(result.exit_code, 0, str(result))
                        self.assertEqual((runs / "version.txt").read_bytes(), line)


if __name__ == "__main__":
    unittest.main()
