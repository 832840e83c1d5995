#!/usr/bin/env python3
"""vtsp dss convert and vtsp sim record, run as a user runs them: a recording made
on the virtual recorder, read and converted through the device, and a recording
on the PC converted; ffmpeg decodes the same recordings for comparison. Builds on
the command-line suite's private user (tests/cli/vtsp_test.py)."""

import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("VTSP_SOURCE_DIR", ""), "tests", "cli"))
import vtsp_test  # noqa: E402

SERIAL = vtsp_test.RECORDER["serialNumber"]


def wav_samples(path):
    """(rate, number of 16-bit samples) of a PCM WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    at, rate, samples = 12, None, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"fmt ":
            rate = struct.unpack("<I", data[at + 12:at + 16])[0]
        elif tag == b"data":
            samples = size // 2
        at += 8 + size + (size & 1)
    return rate, samples


class DssAudio(vtsp_test.VtspTest):
    def setUp(self):
        super().setUp()
        self.set_up_user()
        self.ok("files", "setup")
        self.ok("files", SERIAL)  # attaches the recorder and makes its volume folders

    def ffmpeg_samples(self, source):
        out = os.path.join(self.root, "reference.wav")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c:a", "pcm_s16le", out],
                       check=True, timeout=vtsp_test.TIMEOUT)
        return wav_samples(out)

    def test_a_recording_made_on_the_recorder_converts_through_the_device(self):
        first = self.ok("sim", "record", SERIAL, "--seconds", "2", "--author", "ALICE").out
        second = self.ok("sim", "record", SERIAL, "--seconds", "1").out
        self.assertIn("DS0001.DSS", first)
        self.assertIn("DS0002.DSS", second)
        listed = [e["name"] for e in self.ok("--json", "files", SERIAL, "0/Folder A").json()]
        self.assertEqual(listed, ["0/Folder A/DS0001.DSS", "0/Folder A/DS0002.DSS"])

        name = "serial:%s:0/Folder A/DS0001.DSS" % SERIAL
        info = self.ok("--json", "dss", "info", name).json()
        self.assertEqual(info["author"], "ALICE")
        self.assertAlmostEqual(info["length"], 2000, delta=40)

        out = os.path.join(self.root, "device.wav")
        r = self.ok("dss", "convert", name, out)
        self.assertIn("progress 100%", r.err)
        on_volume = os.path.join(self.root, "state", "veltra", "vtadcomsim", SERIAL, "volumes", "internal",
                                 "Folder A", "DS0001.DSS")
        self.assertEqual(wav_samples(out), self.ffmpeg_samples(on_volume))
        # An existing WAV is kept; --force replaces it.
        r = self.vtsp("dss", "convert", name, out)
        self.assertEqual(r.rc, 1, r)
        self.assertIn("0x80070050", r.err)
        self.ok("dss", "convert", name, out, "--force", "--rate", "16000", "--quiet")
        self.assertEqual(wav_samples(out)[0], 16000)

    def test_the_bundled_recordings_are_on_the_recorder(self):
        listed = [e["name"] for e in self.ok("--json", "files", SERIAL, "0/Folder B").json()]
        self.assertEqual(listed, ["0/Folder B/DS0001.DSS", "0/Folder B/DS0002.DSS", "0/Folder B/DS0003.DSS"])
        info = self.ok("--json", "dss", "info", "serial:%s:0/Folder B/DS0002.DSS" % SERIAL).json()
        self.assertEqual((info["author"], info["worktype"], info["indexMarks"]), ("BOB", "MEMO", [1000, 2500]))
        out = os.path.join(self.root, "bundled.wav")
        self.ok("dss", "convert", "serial:%s:0/Folder B/DS0003.DSS" % SERIAL, out, "--quiet")
        bundled = os.path.join(os.environ.get("VTSP_SOURCE_DIR", ""), "standins", "recordings", "DS0003.DSS")
        self.assertEqual(wav_samples(out), self.ffmpeg_samples(bundled))

    def test_a_recording_on_the_pc_converts_like_ffmpeg_decodes_it(self):
        source = os.path.join(self.root, "pc.dss")
        self.ok("dss", "create", source, "--seconds", "3", "--verbalComments", "1000-1500")
        out, comments = os.path.join(self.root, "pc.wav"), os.path.join(self.root, "comments.wav")
        self.ok("dss", "convert", source, out, "--verbal", comments, "--quiet")
        rate, total = self.ffmpeg_samples(source)
        self.assertEqual(wav_samples(comments), (rate, rate // 2))
        self.assertEqual(wav_samples(out), (rate, total - rate // 2))
        r = self.vtsp("dss", "convert", source, source + ".wav", "--rate", "12345")
        self.assertEqual(r.rc, 2, r)
        r = self.vtsp("dss", "convert", os.path.join(self.root, "missing.dss"), out + "2")
        self.assertEqual(r.rc, 1, r)
        self.assertFalse(os.path.exists(out + "2"))

    def test_without_the_audio_module_reading_works_and_audio_says_what_is_missing(self):
        source = os.path.join(self.root, "pc.dss")
        self.ok("dss", "create", source, "--seconds", "1", "--author", "ALICE")
        self.ok("sim", "record", SERIAL, "--seconds", "1", "--author", "BOB")
        # The platform layer alone in a folder of its own, found first: the audio
        # module is looked for beside it.
        lib = os.path.join(self.root, "lib")
        os.makedirs(lib)
        shutil.copy(os.path.join(vtsp_test.BUILD_DIR, "platform", "libvtplatform.so"), lib)
        self.env["LD_LIBRARY_PATH"] = lib
        missing = os.path.join(lib, "libvtcfcodec.so")

        self.assertEqual(self.ok("--json", "dss", "info", source).json()["author"], "ALICE")
        listed = [e["name"] for e in self.ok("--json", "files", SERIAL, "0/Folder A").json()]
        self.assertEqual(listed, ["0/Folder A/DS0001.DSS"])
        on_device = "serial:%s:0/Folder A/DS0001.DSS" % SERIAL
        self.assertEqual(self.ok("--json", "dss", "info", on_device).json()["author"], "BOB")

        out = os.path.join(self.root, "pc.wav")
        for args in (["dss", "convert", source, out], ["dss", "create", os.path.join(self.root, "new.dss")]):
            r = self.vtsp(*args)
            self.assertEqual(r.rc, 1, r)
            self.assertIn("0x80070032", r.err)  # VTCF_E_NOT_SUPPORTED
            self.assertIn('audio module "%s" was not found: build the target vtcfcodec or install the library again'
                          % missing, r.err)
        r = self.vtsp("dss", "convert", on_device, out)
        self.assertEqual(r.rc, 1, r)
        r = self.vtsp("sim", "record", SERIAL, "--seconds", "1")
        self.assertNotEqual(r.rc, 0, r)
        self.assertEqual(sorted(os.listdir(self.root)), ["home", "lib", "pc.dss", "registry", "runtime", "state"])
        listed = [e["name"] for e in self.ok("--json", "files", SERIAL, "0/Folder A").json()]
        self.assertEqual(listed, ["0/Folder A/DS0001.DSS"])


if __name__ == "__main__":
    unittest.main()
