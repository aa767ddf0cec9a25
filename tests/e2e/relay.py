"""Reads Wine's relay trace (WINEDEBUG=+relay,+loaddll) of a run.

Wine writes a line for each call into and each return from a system
library, prefixed by the calling thread's id:

  0024:Call KERNEL32.CreateFileA(140005020 "v.txt",40000000,...) ret=1400014ff
  0024:Ret  KERNEL32.CreateFileA() retval=00000040 ret=1400014ff

and, with +loaddll, a line for each module it loads:

  0024:trace:loaddll:build_module Loaded L"Z:\\dir\\verline.exe" at 0000000140000000: native

A Trace keeps the calls that a program made itself: those on the thread
that loaded it whose return address lies in its image. Wine's own work on
that thread, and every other process that the run started, are left out.
Where the program's first thread is known (the test-only launcher names the
one it started), its load is looked for on that thread alone.

The processes that a run starts write to its standard error too, at the same
time: the desktop process (explorer.exe) that the first window of a prefix
starts, and Wine's services where the run is the first of its wineserver.
Their records can land inside one another's lines, so the text is cut into
records where each begins (a thread id and a colon), not into lines. Those
processes are Wine's own, not the run's: programs_loaded, given the run's
own threads, leaves them out.
"""

import re
from dataclasses import dataclass, field

from pe_image import Image

CALL = re.compile(r"^([0-9a-f]+):Call ([\w.]+)\((.*)\) ret=([0-9a-f]+)$")
RETURN = re.compile(r"^([0-9a-f]+):Ret  ([\w.]+)\(\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")
LOADED = re.compile(r'^([0-9a-f]+):trace:loaddll:\w+ Loaded L"(.*)" at ([0-9A-Fa-f]+): ')
SEH = re.compile(r"^([0-9a-f]+):trace:seh:\w+ code=([0-9a-f]+) "
                 r"flags=[0-9a-f]+ addr=([0-9A-Fa-f]+)")

ESCAPES = {"n": 0x0A, "r": 0x0D, "t": 0x09, "\\": 0x5C, '"': 0x22}
# Where a record of Wine's debug output begins: the writing thread's id and
# a call, a return, a debug class or the start of a thread.
RECORD_START = re.compile(r"(?=[0-9a-f]{4}:(?:Call |Ret  |trace:|warn:|err:|fixme:|Starting ))")


def records(text):
    """The records of Wine's debug output in `text`, one a line, also where
    another process's record began without ending before them."""
    return [record.rstrip("\r\n") for line in text.splitlines()
            for record in RECORD_START.split(line) if record]


def unescape(text):
    """The bytes of a string as Wine's debug output escapes it."""
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] != "\\":
            out.append(ord(text[i]))
            i += 1
        elif text[i + 1] == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(ESCAPES[text[i + 1]])
            i += 2
    return bytes(out)


def programs_loaded(text, threads=None):
    """The file names of the programs (.exe) whose loading the trace
    `text` shows, in its order; with `threads` (ids as the trace writes
    them), only those loaded on these threads: the processes of the run's
    own, rather than those that Wine starts for itself during it."""
    return [m.group(2).split("\\")[-1] for m in map(LOADED.match, records(text))
            if m and m.group(2).lower().endswith(".exe")
            and (threads is None or m.group(1) in threads)]


def loads_of(lines, name, thread=None):
    """The load records among `lines` (records()) of the program named
    `name` ("verline.exe"); with `thread`, those on that thread alone."""
    return [m for m in map(LOADED.match, lines)
            if m and m.group(2).split("\\")[-1].lower() == name.lower()
            and (thread is None or m.group(1) == thread)]


def loading_thread(text, name):
    """The thread that loaded the one program named `name` ("launcher.exe"),
    as the trace writes its id; a failure where the trace shows its load
    other than once."""
    loaded = loads_of(records(text), name)
    if len(loaded) != 1:
        raise AssertionError(f"{name} loaded {len(loaded)} times in the trace")
    return loaded[0].group(1)


@dataclass
class Argument:
    value: int  # as the trace shows it: all the bits of its register or slot
    text: "bytes | None"  # the string it points to, where the trace shows one

    @property
    def dword(self):
        """The value as a 32-bit parameter sees it. A 64-bit trace shows
        the whole register or stack slot, whose upper half a DWORD parameter
        leaves undefined."""
        return self.value & 0xFFFFFFFF


def split_arguments(text):
    """Splits an argument list at the commas outside quoted strings."""
    arguments, current, quoted, i = [], "", False, 0
    while i < len(text):
        c = text[i]
        if quoted and c == "\\":
            current += text[i:i + 2]
            i += 2
            continue
        if c == '"':
            quoted = not quoted
        if c == "," and not quoted:
            arguments.append(current)
            current = ""
        else:
            current += c
        i += 1
    if text:
        arguments.append(current)
    return [parse_argument(a) for a in arguments]


def parse_argument(text):
    value, _, rest = text.partition(" ")
    string = None
    if rest.startswith('"') and rest.endswith('"'):
        string = unescape(rest[1:-1])
    elif rest.startswith('"') and rest.endswith('"...'):
        raise ValueError(f"the trace shows only the start of the string {rest}")
    return Argument(int(value, 16), string)


@dataclass
class Call:
    function: str  # without its module: "CreateFileA"
    arguments: list
    return_address: int
    result: "int | None" = None  # None for a call that never returned


@dataclass
class Trace:
    load_address: int
    thread: str
    calls: list = field(default_factory=list)
    # (exception code, address) of each exception dispatched on the thread,
    # where the run also had WINEDEBUG's +seh channel.
    exceptions: list = field(default_factory=list)

    @staticmethod
    def parse(text, program, thread=None):
        """The calls that `program` (its file name, such as "verline.exe")
        made itself; with `thread`, the program's first thread as the trace
        writes its id, those of the process that started on it. Its load
        must show once there: a torn or doubled load record fails."""
        lines = records(text)
        loaded = loads_of(lines, program.name, thread)
        if len(loaded) != 1:
            on = f" on its thread {thread}" if thread is not None else ""
            raise AssertionError(f"{program.name} loaded {len(loaded)} times in the trace{on}")
        thread, load_address = loaded[0].group(1), int(loaded[0].group(3), 16)
        image = Image(program)
        trace = Trace(load_address, thread)

        def in_image(address):
            return load_address <= address < load_address + image.size_of_image

        pending = []
        for line in lines:
            if not line.startswith(thread + ":"):
                continue
            if m := CALL.match(line):
                if in_image(int(m.group(4), 16)):
                    call = Call(m.group(2).split(".")[-1], split_arguments(m.group(3)),
                                int(m.group(4), 16))
                    trace.calls.append(call)
                    pending.append(call)
            elif m := RETURN.match(line):
                function, address = m.group(2).split(".")[-1], int(m.group(4), 16)
                if pending and pending[-1].function == function and \
                        pending[-1].return_address == address:
                    pending.pop().result = int(m.group(3), 16)
            elif m := SEH.match(line):
                trace.exceptions.append((int(m.group(2), 16), int(m.group(3), 16)))
        return trace

    def named(self, function):
        return [c for c in self.calls if c.function == function]

    def names(self):
        return [c.function for c in self.calls]

    def code_start(self, program):
        """Where the program's code began in memory during the run."""
        return self.load_address + Image(program).base_of_code
