"""vtsp mic as a user runs it: the LM-50's sensitivity and LED state, and a device
without audio control refused with the reason."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("VTSP_SOURCE_DIR", ""), "tests", "cli"))
import vtsp_test  # noqa: E402

MICROPHONE = vtsp_test.MICROPHONE["serialNumber"]
RECORDER = vtsp_test.RECORDER["serialNumber"]
with open(vtsp_test.MICROPHONE_PROFILE, encoding="utf-8") as f:
    AUDIO = json.load(f)["state"]["audio"]


class Mic(vtsp_test.VtspTest):
    def setUp(self):
        super().setUp()
        self.set_up_user()

    def test_shows_the_profile_values_in_words_and_as_json(self):
        shown = self.ok("--json", "mic", MICROPHONE).json()
        self.assertEqual(shown, {
            "MicSense": AUDIO["micSense"], "LEDCtrlMode": AUDIO["ledCtrlMode"], "LEDSwitch": AUDIO["ledSwitch"],
            "LvRecLED[0]": AUDIO["recLed0"], "LvRecLED[1]": AUDIO["recLed1"], "LvRecLED[2]": AUDIO["recLed2"],
            "LvInsertLED": AUDIO["insertLed"]})
        text = self.ok("mic", MICROPHONE).out
        self.assertRegex(text, r"(?m)^MicSense\s+%d$" % AUDIO["micSense"])
        self.assertRegex(text, r"(?m)^LvRecLED\[0\]\s+%d$" % AUDIO["recLed0"])

    def test_a_recorder_has_no_audio_control(self):
        r = self.vtsp("mic", RECORDER)
        self.assertEqual(r.rc, 1, r)
        self.assertIn("audio control of " + RECORDER, r.err)
        self.assertIn("E_NOINTERFACE", r.err)

    def test_usage(self):
        r = self.vtsp("mic")
        self.assertEqual(r.rc, 2, r)
        self.assertIn("usage: vtsp mic DEVICE", r.err)


if __name__ == "__main__":
    unittest.main()
