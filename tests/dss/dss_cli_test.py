#!/usr/bin/env python3
"""vtsp dss, run as a user runs it: create a DSS file (tone or WAV), show its header,
change fields; FFmpeg reads what it makes, and refusals say why and change nothing."""

import os
import shutil
import subprocess
import sys
import unittest
import wave

sys.path.insert(0, os.path.join(os.environ.get("VTSP_SOURCE_DIR", ""), "tests", "cli"))
import vtsp_test  # noqa: E402

FFPROBE = shutil.which("ffprobe")


class Dss(vtsp_test.VtspTest):
    def probe(self, path):
        r = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "stream=codec_name:format_tags", "-of", "flat",
                            path], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_create_info_and_set(self):
        out = os.path.join(self.root, "DS0001.DSS")
        self.ok("dss", "create", out, "--seconds", "1.5", "--author", "ALICE", "--worktype", "MEMO",
                "--jobNumber", "12", "--priority", "3", "--recordStart", "2026-05-06T07:08:09",
                "--indexMarks", "900,300")
        info = self.ok("--json", "dss", "info", out).json()
        self.assertEqual((info["author"], info["worktype"], info["jobNumber"], info["priority"]),
                         ("ALICE", "MEMO", 12, 3))
        self.assertEqual(info["recordStart"], "2026-05-06T07:08:09")
        self.assertEqual(info["recordEnd"], "2026-05-06T07:08:11")
        self.assertEqual(info["length"], 1500)
        self.assertEqual(info["indexMarks"], [300, 900])
        self.assertTrue(set(info) >= {"typist", "notes", "verbalComments", "optionItems", "capacities"})
        self.assertIn('codec_name="g723_1"', self.probe(out))

        self.ok("dss", "set", out, "author=BOB", "notes=call back", "verbalComments=100-400",
                "optionItems=Client:ACME,Case:7", "recordEnd=2026-05-06T08:00:00")
        info = self.ok("--json", "dss", "info", out).json()
        self.assertEqual((info["author"], info["notes"]), ("BOB", "call back"))
        self.assertEqual(info["verbalComments"], [{"start": 100, "end": 400}])
        self.assertEqual(info["optionItems"], [{"name": "Client", "id": "ACME"}, {"name": "Case", "id": "7"}])
        self.assertEqual(info["recordEnd"], "2026-05-06T08:00:00")
        probe = self.probe(out)
        self.assertIn('tags.author="BOB"', probe)
        self.assertIn('tags.comment="call back"', probe)
        text = self.ok("dss", "info", out).out
        self.assertIn("author: BOB\n", text)
        self.assertFalse([n for n in os.listdir(self.root) if n.startswith(".vtcf-")])

    def test_from_a_wav_file(self):
        wav = os.path.join(self.root, "in.wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(bytes((i * 37) & 0xFF for i in range(16000 * 2)))
        out = os.path.join(self.root, "wav.dss")
        self.ok("dss", "create", out, "--from", wav, "--author", "CAROL")
        self.assertEqual(self.ok("--json", "dss", "info", out).json()["length"], 1020)
        self.assertIn('tags.author="CAROL"', self.probe(out))

    def test_refusals_say_why_and_change_nothing(self):
        out = os.path.join(self.root, "a.dss")
        self.ok("dss", "create", out, "--seconds", "1")
        with open(out, "rb") as f:
            before = f.read()
        cases = [
            (["dss", "set", out, "author=" + "x" * 17], 1, "author ID is 17 bytes; its room is 16"),
            (["dss", "set", out, "indexMarks=" + ",".join(str(i) for i in range(17))], 1, "17 index marks"),
            (["dss", "set", out, "priority=256"], 2, "a number from 0 to 255"),
            (["dss", "set", out, "recordStart=2026-01-01T00:00:00"], 2, "no field that dss set sets"),
            (["dss", "set", out, "codec=1"], 2, "no field that dss set sets"),
            (["dss", "set", out, "author"], 2, "is no FIELD=VALUE"),
            (["dss", "create", out, "--seconds", "1"], 1, "exists"),
            (["dss", "info", os.path.join(self.root, "none.dss")], 1, "0x80070002"),
        ]
        for args, rc, message in cases:
            r = self.vtsp(*args)
            self.assertEqual(r.rc, rc, r)
            self.assertIn(message, r.err, r)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), before)
        text = os.path.join(self.root, "text.dss")
        with open(text, "w") as f:
            f.write("not a dictation")
        r = self.vtsp("dss", "info", text)
        self.assertEqual(r.rc, 1, r)
        self.assertIn("no DSS file", r.err)
        self.assertFalse([n for n in os.listdir(self.root) if n.startswith(".vtcf-")])


if __name__ == "__main__":
    unittest.main()
