"""The serial and parallel ports of a test's own prefix. As a prefix starts,
Wine's mount manager links a port name in its dosdevices folder (com1,
lpt1, ...) to each port of this machine; a test that runs names of ports
replaces those links, so that no run writes to a port of this machine:
COM1 becomes a pseudo-terminal that the test reads, and every other port
leads nowhere. The prefix's wineserver, and the mount manager with it, runs
until the test stops it, so nothing makes the links anew."""

import os
import select
import tty


class SerialPort:
    """A pseudo-terminal in raw mode, whose other end a prefix's COM1 opens
    through a link at `link`; what Windows programs write to the port, the
    test reads."""

    def __init__(self, link):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        link.unlink(missing_ok=True)
        link.symlink_to(os.ttyname(self.slave))
        self.link = link

    def received(self):
        """What reached the port since the last call."""
        data = b""
        while select.select([self.master], [], [], 0)[0]:
            data += os.read(self.master, 4096)
        return data

    def close(self):
        self.link.unlink(missing_ok=True)
        os.close(self.master)
        os.close(self.slave)


def replace_ports(prefix, port):
    """Makes `port`, a SerialPort, the started prefix's COM1 and removes its
    other ports; returns the names of the ports that the mount manager had
    made (upper case, "COM1"), which Windows programs in the prefix still
    find as devices (QueryDosDevice), whatever the links now lead to."""
    links = prefix / "dosdevices"
    made = set()
    for link in links.iterdir():
        if link.name[:3] in ("com", "lpt"):
            made.add(link.name.upper())
            link.unlink()
    (links / "com1").symlink_to(port.link)
    return made
