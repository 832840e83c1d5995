"""vtsp mic as a user runs it: the LM-50's configuration and audio control by name,
values set in one process and read in another, refused values named with their
result code, and a device without either object refused with the reason."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("VTSP_SOURCE_DIR", ""), "tests", "cli"))
import vtsp_test  # noqa: E402

MICROPHONE = vtsp_test.MICROPHONE["serialNumber"]
RECORDER = vtsp_test.RECORDER["serialNumber"]
with open(vtsp_test.MICROPHONE_PROFILE, encoding="utf-8") as f:
    STATE = json.load(f)["state"]
AUDIO = STATE["audio"]
MIC = STATE["microphone"]


def buttons(values):
    """A profile's per-button list as vtsp shows it: 26 buttons, missing ones 0."""
    return values + [0] * (26 - len(values))


class Mic(vtsp_test.VtspTest):
    def setUp(self):
        super().setUp()
        self.set_up_user()

    def test_shows_the_profile_values_in_words_and_as_json(self):
        shown = self.ok("--json", "mic", MICROPHONE).json()
        self.assertEqual(shown, {
            "UserID": STATE["userId"],
            "BeepSound": MIC["beepSound"], "ButtonClickSuppression": MIC["buttonClickSuppression"],
            "TrackBall": MIC["trackBall"], "TrackBallSensitivity": MIC["trackBallSensitivity"],
            "VolumeControl": MIC["volumeControl"], "PowerMode": MIC["powerMode"],
            "CustomButtonID": buttons(MIC["customButtons"]), "ButtonList": buttons(MIC["buttonSupport"]),
            "CustomizableButtons": MIC["customizableButtons"], "SupportFunctions": MIC["supportFunctions"],
            "FirmVersion": vtsp_test.number(MIC["firmVersion"]), "SubCpuVersion": vtsp_test.number(MIC["subCpuVersion"]),
            "MicSense": AUDIO["micSense"], "LEDCtrlMode": AUDIO["ledCtrlMode"], "LEDSwitch": AUDIO["ledSwitch"],
            "LvRecLED[0]": AUDIO["recLed0"], "LvRecLED[1]": AUDIO["recLed1"], "LvRecLED[2]": AUDIO["recLed2"],
            "LvInsertLED": AUDIO["insertLed"]})
        text = self.ok("mic", MICROPHONE).out
        self.assertRegex(text, r"(?m)^MicSense\s+%d$" % AUDIO["micSense"])
        self.assertRegex(text, r"(?m)^LvRecLED\[0\]\s+%d$" % AUDIO["recLed0"])
        self.assertRegex(text, r"(?m)^CustomizableButtons\s+%s$" % " ".join(map(str, MIC["customizableButtons"])))
        self.assertRegex(text, r"(?m)^UserID\s+%s$" % STATE["userId"])

    def test_a_value_set_in_one_process_is_read_in_another(self):
        for name, value in (("BeepSound", 3), ("trackballsensitivity", 4), ("CustomButtonID[9]", 33),
                            ("LvRecLED[2]", 3), ("MicSense", 0), ("UserID", "DRJONES")):
            with self.subTest(name=name):
                r = self.ok("mic", MICROPHONE, "set", name, str(value))
                self.assertEqual(r.out, "%s set to %s\n" % (name, value))
                self.assertEqual(self.ok("--json", "mic", MICROPHONE, "get", name).json(), {name: value})
        # Named with an index, a per-button value reads one button; the listing shows it too.
        self.assertEqual(self.ok("--json", "mic", MICROPHONE).json()["CustomButtonID"][9], 33)
        r = self.ok("--json", "mic", MICROPHONE, "set", "PowerMode", "1")
        self.assertEqual(r.json(), {"name": "PowerMode", "value": 1, "result": "S_OK (0x00000000): success"})

    def test_refused_values_are_named_with_their_result_code(self):
        before = self.ok("--json", "mic", MICROPHONE).json()
        for args, said in ((("BeepSound", "4"), "setting BeepSound to 4 failed: E_INVALIDARG (0x80070057)"),
                           (("CustomButtonID[0]", "3"), "setting CustomButtonID[0] to 3 failed: E_INVALIDARG"),
                           (("UserID", "A" * 17), "the user ID holds at most 16 bytes")):
            with self.subTest(args=args):
                r = self.vtsp("mic", MICROPHONE, "set", *args)
                self.assertEqual(r.rc, 1, r)
                self.assertIn(said, r.err)
        for args, said in ((("FirmVersion", "1"), "FirmVersion is read only"),
                           (("TrackBall", "-1"),
                            "TrackBall takes a whole number (`vtsp mic --help` gives its range), found '-1'"),
                           (("Nothing", "1"), "no microphone value 'Nothing'"),
                           (("CustomButtonID", "1"), "CustomButtonID takes an index")):
            with self.subTest(args=args):
                r = self.vtsp("mic", MICROPHONE, "set", *args)
                self.assertEqual(r.rc, 2, r)
                self.assertIn(said, r.err)
        self.assertEqual(self.ok("--json", "mic", MICROPHONE).json(), before)

    def test_a_failing_device_shows_the_code_in_the_listing(self):
        self.ok("sim", "fail", MICROPHONE, "VTSP_LVM_GetTrackBall", "E_WRITE_FAULT", "--times", "1")
        r = self.vtsp("--json", "mic", MICROPHONE)
        self.assertEqual(r.rc, 1, r)
        self.assertTrue(r.json()["TrackBall"].startswith("ERROR_WRITE_FAULT (0x8007001D)"), r)
        self.assertEqual(r.json()["BeepSound"], MIC["beepSound"])

    def test_a_recorder_has_neither_object(self):
        r = self.vtsp("mic", RECORDER)
        self.assertEqual(r.rc, 1, r)
        self.assertIn("microphone configuration and audio control of " + RECORDER, r.err)
        self.assertIn("E_NOINTERFACE", r.err)

    def test_usage(self):
        r = self.vtsp("mic")
        self.assertEqual(r.rc, 2, r)
        self.assertIn("usage: vtsp mic DEVICE", r.err)
        r = self.vtsp("mic", MICROPHONE, "set", "BeepSound")
        self.assertEqual(r.rc, 2, r)
        self.assertIn("mic set takes NAME and VALUE", r.err)


if __name__ == "__main__":
    unittest.main()
