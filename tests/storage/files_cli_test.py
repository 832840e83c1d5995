#!/usr/bin/env python3
"""vtsp files, run as a user runs it: the recorder's volumes and files, downloads
with progress, cancellation with Ctrl-C, rm, mv and df. Builds on the command-line
suite's private user (tests/cli/vtsp_test.py)."""

import fcntl
import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("VTSP_SOURCE_DIR", ""), "tests", "cli"))
import vtsp_test  # noqa: E402

SERIAL = vtsp_test.RECORDER["serialNumber"]


class Files(vtsp_test.VtspTest):
    def setUp(self):
        super().setUp()
        self.set_up_user()
        self.ok("files", "setup")
        # The first run attaches the recorder and makes its volume folders.
        self.ok("files", SERIAL)
        self.volume = os.path.join(self.root, "state", "veltra", "vtadcomsim", SERIAL, "volumes", "internal")
        self.assertTrue(os.path.isdir(self.volume), self.volume)
        os.makedirs(os.path.join(self.volume, "Folder A"))
        self.content = bytes((i * 7 + (i >> 10)) & 0xFF for i in range((2 << 20) + 3))
        self.write("Folder A/DS0001.DSS", self.content)
        self.write("Folder A/DS0002.DSS", b"short")

    def write(self, name, data):
        with open(os.path.join(self.volume, name), "wb") as f:
            f.write(data)

    def test_lists_volumes_folders_and_files(self):
        r = self.ok("files", SERIAL)
        self.assertIn("volume 0: " + self.volume, r.out)
        self.assertRegex(r.out, r"0/Folder A/DS0001\.DSS\s+%d\s+\d{4}-\d\d-\d\d" % len(self.content))
        listed = self.ok("--json", "files", SERIAL, "0/Folder A").json()
        self.assertEqual([(e["name"], e["size"]) for e in listed],
                         [("0/Folder A/DS0001.DSS", len(self.content)), ("0/Folder A/DS0002.DSS", 5)])
        self.assertTrue(all(set(e) >= {"name", "size", "date"} for e in listed))
        df = self.ok("--json", "files", SERIAL, "df").json()
        self.assertEqual(len(df), 2)
        self.assertTrue(all(v["total"] > 0 for v in df))

    def test_get_downloads_with_progress_lines_or_quietly(self):
        dest = os.path.join(self.root, "DS0001.DSS")
        r = self.ok("files", SERIAL, "get", "0/Folder A/DS0001.DSS", dest)
        self.assertIn("progress 100%% %d/%d bytes" % (len(self.content), len(self.content)), r.err)
        with open(dest, "rb") as f:
            self.assertEqual(f.read(), self.content)
        # The default destination: the file's name in the current folder.
        here = os.path.join(self.root, "here")
        os.makedirs(here)
        r = self.ok("files", SERIAL, "get", "0/Folder A/DS0002.DSS", "--quiet", cwd=here)
        self.assertEqual(r.err, "")
        with open(os.path.join(here, "DS0002.DSS"), "rb") as f:
            self.assertEqual(f.read(), b"short")

    def test_ctrl_c_cancels_and_leaves_nothing(self):
        # The progress lines go to a pipe of one page that is read only after the
        # interrupt: the download cannot finish before it (160 lines do not fit).
        self.write("Folder A/BIG.DSS", b"\x5a" * (160 << 20))
        dest = os.path.join(self.root, "out")
        os.makedirs(dest)
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        p = subprocess.Popen([vtsp_test.VTSP, "files", SERIAL, "get", "0/Folder A/BIG.DSS", os.path.join(dest, "BIG.DSS")],
                             env=self.env, stdout=subprocess.DEVNULL, stderr=write_end)
        os.close(write_end)
        err_pipe = os.fdopen(read_end, "r")
        first = err_pipe.readline()
        self.assertTrue(first.startswith("progress "), first)
        p.send_signal(signal.SIGINT)
        err = err_pipe.read()
        p.wait(timeout=vtsp_test.TIMEOUT)
        err_pipe.close()
        self.assertEqual(p.returncode, 1, err)
        self.assertIn("cancelled; the destination is as it was", err)
        self.assertEqual(os.listdir(dest), [])

    def test_rm_mv_and_names_outside_a_volume(self):
        self.ok("files", SERIAL, "mv", "0/Folder A/DS0002.DSS", "1/DS0002.DSS")
        self.assertFalse(os.path.exists(os.path.join(self.volume, "Folder A", "DS0002.DSS")))
        self.ok("files", SERIAL, "rm", "1/DS0002.DSS")
        r = self.vtsp("files", SERIAL, "rm", "1/DS0002.DSS")
        self.assertEqual(r.rc, 1, r)
        r = self.vtsp("files", SERIAL, "get", "0/../../secret", os.path.join(self.root, "x"))
        self.assertEqual(r.rc, 1, r)
        self.assertIn("E_INVALIDARG (0x80070057)", r.err)
        r = self.vtsp("files", SERIAL, "get", "7/x")
        self.assertEqual(r.rc, 2, r)

    def test_a_write_protected_or_full_card_says_why_and_what_to_do(self):
        card = os.path.join(os.path.dirname(self.volume), "sdcard")
        upload = os.path.join(self.root, "UP.DSS")
        with open(upload, "wb") as f:
            f.write(self.content)
        with open(os.path.join(card, "ON.DSS"), "wb") as f:
            f.write(b"on the card")
        todo = "vtsp sim card %s inserted" % SERIAL
        for status, why in (("protected", "the card in %s is write-protected (ERROR_WRITE_PROTECT, 0x80070013)" % SERIAL),
                            ("full", "the card in %s is full (ERROR_DISK_FULL, 0x80070070)" % SERIAL)):
            self.ok("sim", "card", SERIAL, status)
            # With progress (the transfer's own result is not reported) and without.
            for args in (("put", upload, "1/UP.DSS"), ("mv", "0/Folder A/DS0002.DSS", "1/DS0002.DSS")):
                r = self.vtsp("files", SERIAL, *args)
                self.assertEqual(r.rc, 1, r)
                self.assertIn(why, r.err)
                self.assertIn(todo, r.err)
            self.assertEqual(sorted(os.listdir(card)), sorted(["ON.DSS", ".vtcf-" + status]))
            self.assertTrue(os.path.exists(os.path.join(self.volume, "Folder A", "DS0002.DSS")))
            # Reads go on; a full card has no room.
            self.ok("files", SERIAL, "get", "1/ON.DSS", os.path.join(self.root, status + ".DSS"), "--quiet")
            df = self.ok("--json", "files", SERIAL, "df").json()
            self.assertEqual(df[1]["available"] == 0, status == "full", df)
        self.ok("files", SERIAL, "rm", "1/ON.DSS")  # a full card deletes
        with open(os.path.join(card, "ON.DSS"), "wb") as f:
            f.write(b"on the card")
        self.ok("sim", "card", SERIAL, "protected")
        r = self.vtsp("files", SERIAL, "rm", "1/ON.DSS")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("NtDeleteFile 1/ON.DSS failed: the card in %s is write-protected" % SERIAL, r.err)
        self.assertTrue(os.path.exists(os.path.join(card, "ON.DSS")))
        self.ok("sim", "card", SERIAL, "inserted")
        self.ok("files", SERIAL, "put", upload, "1/UP.DSS", "--quiet")
        self.ok("files", SERIAL, "rm", "1/UP.DSS")


if __name__ == "__main__":
    unittest.main()
