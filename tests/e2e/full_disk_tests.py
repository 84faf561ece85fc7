"""The window with its data folder on a small filesystem that runs full while messages arrive: the
banner says so until room returns, and everything that arrived meanwhile is then in the database.

usage: full_disk_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import ctypes
import errno
import os
import sqlite3
import sys

from client_tests import Window, main
from harness import Failure, check, wait_for

APP_ID = "im.veltra.desktop"
BANNER = "[data-testid='store-error']"
DISK_FULL = "Veltra cannot save messages: the disk is full."
CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
MNT_DETACH = 2


class SmallFilesystem:
    """A tmpfs of a few megabytes in a mount namespace of this process (and the programs it starts from
    now on), so that it goes away with the run. Mounting needs CAP_SYS_ADMIN, as CI has."""

    def __init__(self, path, megabytes):
        self.path = path
        libc = ctypes.CDLL(None, use_errno=True)
        self.libc = libc
        if libc.unshare(CLONE_NEWNS) != 0:
            raise Failure(f"unshare(CLONE_NEWNS): {os.strerror(ctypes.get_errno())}")
        if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            raise Failure(f"making mounts private: {os.strerror(ctypes.get_errno())}")
        os.makedirs(path, mode=0o700, exist_ok=True)
        options = f"size={megabytes}m,mode=0700".encode()
        if libc.mount(b"veltra-small-fs", path.encode(), b"tmpfs", 0, options) != 0:
            raise Failure(f"mount tmpfs: {os.strerror(ctypes.get_errno())}")
        self.filler = os.path.join(path, ".filler")

    def fill(self):
        block = b"x" * 65536
        with open(self.filler, "ab", buffering=0) as f:
            size = len(block)
            while size > 0:
                try:
                    f.write(block[:size])
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    size //= 2

    def make_room(self):
        os.remove(self.filler)

    def unmount(self):
        self.libc.umount2(self.path.encode(), MNT_DETACH)


def stored_from(database, peer):
    with sqlite3.connect(database) as db:
        return db.execute("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND deleted = 0", (peer,)).fetchone()[0]


def a_full_disk_shows_a_banner_until_room_returns(run):
    data_folder = os.path.join(run.env.env["XDG_CONFIG_HOME"], APP_ID)
    disk = SmallFilesystem(data_folder, 24)
    try:
        user, password = run.account("disk")
        peer, peer_password = run.account("diskpeer")
        run.cli(peer, peer_password, "conversations")  # the peer's key exists before it writes
        window = Window(run)
        window.sign_in(user, password)
        window.acknowledge_recovery_code()
        check(not window.present(BANNER), "a banner before the disk is full")

        disk.fill()
        burst = 150
        run.cli(peer, peer_password, "send", f"{user}@{run.domain}", "w" * 3000, "--repeat", str(burst))
        wait_for(lambda: window.present(BANNER), 60, "the banner of a full disk")
        check(window.texts(BANNER) == [DISK_FULL], f"the banner says {window.texts(BANNER)}")
        window.shot("store-error-banner")

        disk.make_room()
        wait_for(lambda: not window.present(BANNER), 30, "the banner to go once room returns")
        peer_jid = f"{peer}@{run.domain}"
        database = os.path.join(data_folder, "veltra.db")
        wait_for(lambda: stored_from(database, peer_jid) == burst, 30, f"all {burst} messages stored")
        window.end()
        check(stored_from(database, peer_jid) == burst, "messages lost after the window ended")
    finally:
        disk.unmount()


CASES = {case.__name__: case for case in (a_full_disk_shows_a_banner_until_room_returns,)}


if __name__ == "__main__":
    sys.exit(main(CASES))
