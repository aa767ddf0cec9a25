"""A virtual X display (Xvfb) with a window manager (twm), and what the
tests do on it with xdotool, xwininfo and ImageMagick."""

import os
import pathlib
import re
import subprocess
import time
from dataclasses import dataclass

import time_limits

# The window manager's settings: windows where their program puts them, and
# only the fonts that every X server has.
TWM_SETTINGS = pathlib.Path(__file__).resolve().parent / "twmrc"
# A limit for one command on the display (xdotool, xwininfo, ImageMagick)
# that only a hung one reaches, on a machine at a load average of 60.
COMMAND_TIMEOUT = 300
# How long a window is awaited unless the caller says: the callers give the
# limit of the run that shows it (wine_routes.Build.run_timeout).
WINDOW_TIMEOUT = 300


class VirtualDisplay:
    """An Xvfb server on a free display number with twm, which gives each
    window a frame with a title bar, for a `with` block."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten",
             "tcp"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            self.name = ":" + numbers.readline().strip()
        # It frames the windows that exist when it starts as well as later
        # ones, so nothing waits for it here; wait_for_frame does.
        self.window_manager = subprocess.Popen(
            ["twm", "-f", str(TWM_SETTINGS)], env=dict(os.environ, DISPLAY=self.name),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        for process in (self.window_manager, self.server):
            process.terminate()
            try:
                process.wait(timeout=COMMAND_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def run(self, *command):
        env = dict(os.environ, DISPLAY=self.name)
        return time_limits.run(list(command), COMMAND_TIMEOUT, env=env, capture_output=True,
                               check=True).stdout

    def wait_for_window(self, title, timeout=WINDOW_TIMEOUT):
        """The id of the first window with exactly this title, once it shows:
        mapped, as a picture of it needs (Wine creates a window before it
        maps it, and through qemu-user the gap is long enough to meet)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                return self.run("xdotool", "search", "--onlyvisible", "--name",
                                f"^{title}$").split()[0].decode()
            except subprocess.CalledProcessError:  # none yet
                time.sleep(0.2)
        raise AssertionError(f"no viewable window titled {title!r} within {timeout} s, "
                             "a limit that only a hang reaches")

    def wait_for_frame(self, window, timeout=WINDOW_TIMEOUT):
        """The id of the window manager's frame around a window, once the
        window manager has put the window into it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            info = self.run("xwininfo", "-children", "-id", window).decode()
            root = re.search(r"Root window id: (0x[0-9a-f]+)", info).group(1)
            parent = re.search(r"Parent window id: (0x[0-9a-f]+)", info).group(1)
            if parent != root:
                return parent
            time.sleep(0.2)
        raise AssertionError(f"window {window} has no frame within {timeout} s, "
                             "a limit that only a hang reaches")

    def window_title(self, window):
        return self.run("xdotool", "getwindowname", window).decode().strip()

    def screenshot(self, path, window="root"):
        """A PNG picture of a window, with the window manager's frame and
        without the time stamps that would make each picture's bytes new."""
        self.run("import", "-window", window, "-frame", "-strip", str(path))

    def picture_pixels(self, path):
        return Pixels.from_ppm(self.run("convert", str(path), "-depth", "8", "ppm:-"))

    def same_picture(self, first, second):
        """Whether two picture files hold the same pixels."""
        return self.picture_pixels(first) == self.picture_pixels(second)

    def colour_count(self, path):
        """The number of distinct colours in a picture file."""
        return int(self.run("identify", "-format", "%k", str(path)))

    def window_pixels(self, window):
        return Pixels.from_ppm(self.run("import", "-window", window, "-depth", "8", "ppm:-"))

    def wait_for_button(self, window, timeout=WINDOW_TIMEOUT):
        """The centre of a window's push button, once the window is drawn: a
        window shows as one flat colour until its contents are painted."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pixels = self.window_pixels(window)
            button = pixels.find_button() if len(pixels.colours()) > 2 else None
            if button is not None:
                return button
            time.sleep(0.2)
        raise AssertionError(f"window {window} shows no button within {timeout} s, "
                             "a limit that only a hang reaches")

    def click(self, window, x, y):
        """A click of the left button at a point of a window."""
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")


@dataclass
class Pixels:
    width: int
    height: int
    rgb: bytes

    @staticmethod
    def from_ppm(data):
        magic, width, height, _, rgb = data.split(maxsplit=4)
        assert magic == b"P6"
        return Pixels(int(width), int(height), rgb)

    def brightness(self, x, y):
        i = 3 * (y * self.width + x)
        return sum(self.rgb[i:i + 3]) // 3

    def colours(self):
        """The distinct colours of the picture."""
        return {self.rgb[i:i + 3] for i in range(0, len(self.rgb), 3)}

    def find_button(self, min_width=20):
        """The centre of the one push button in a dialog: the box of the rows
        that hold a long run of darker pixels, which only a button's border
        draws (the letters of a text make only short runs)."""
        rows, left, right = [], self.width, 0
        for y in range(self.height):
            run_start = None
            for x in range(self.width + 1):
                darker = x < self.width and self.brightness(x, y) < 200
                if darker and run_start is None:
                    run_start = x
                elif not darker and run_start is not None:
                    if x - run_start >= min_width:
                        rows.append(y)
                        left, right = min(left, run_start), max(right, x - 1)
                    run_start = None
        if not rows:
            return None
        return (left + right) // 2, (rows[0] + rows[-1]) // 2
