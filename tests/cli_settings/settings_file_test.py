#!/usr/bin/env python3
"""vtsp settings export, apply and pin change on the bundled recorder, as an
administrator of a fleet runs them: one recorder's settings to a file, the file
checked and applied to one or every recorder, the PIN changed without it ever
appearing on a command line or in any output.
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from settings_test import DEV, PROFILE, TIMEOUT, VTSP, VtspCase  # noqa: E402  (the same private environment per test)


class SettingsFile(VtspCase):
    def export(self, name="settings.json"):
        path = os.path.join(self.env["HOME"], name)
        self.ok("settings", DEV, "export", path)
        with open(path, encoding="utf-8") as f:
            return path, json.load(f)

    def write(self, doc):
        path = os.path.join(self.env["HOME"], "edited.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        return path

    def value(self, obj, prop):
        doc = json.loads(self.ok("settings", DEV, obj, "--json").stdout)
        return doc["objects"][obj]["properties"][prop]

    def test_export_holds_what_the_recorder_takes_back(self):
        path, doc = self.export()
        self.assertEqual((doc["format"], doc["device"]), (1, DEV))
        s = doc["settings"]
        self.assertEqual(s["BasicPlaybackSetting"]["Volume"], 18)
        self.assertEqual(s["BasicGeneralSetting"]["AuthorID"], "DRSMITH")
        # no clock (stale when applied), no read-only value, no setting the recorder lacks
        self.assertNotIn("Clock", s["BasicGeneralSetting"])
        self.assertNotIn("ClockData", s["GeneralMenuInfo"])
        self.assertNotIn("AuthorIDSize", s["GeneralMenuInfo"])
        self.assertNotIn("RewMode", s["VoicePlaybackInfo"])
        self.assertNotIn("PINCode", s["SecuritySetting"])
        # the same file passes a dry run and writes nothing
        r = self.ok("settings", DEV, "apply", path, "--dry-run", "--json")
        report = json.loads(r.stdout)["devices"][0]
        self.assertTrue(report["accepted"])
        self.assertFalse(report["applied"])
        self.assertEqual(report["writes"], [])

    def test_one_refused_value_refuses_the_whole_file(self):
        _, doc = self.export()
        doc["settings"]["BasicDisplaySetting"]["ContrastSetting"] = 9
        doc["settings"]["BasicGeneralSetting"]["PriorityLevel"] = 16  # beyond 15
        r = self.vtsp("settings", DEV, "apply", self.write(doc))
        self.assertEqual(r.returncode, 1, r.text)
        self.assertIn("BasicGeneralSetting.PriorityLevel=16", r.stderr)
        self.assertIn("E_INVALIDARG", r.stderr)
        self.assertIn("nothing written", r.stderr)
        self.assertEqual(self.value("BasicDisplaySetting", "ContrastSetting"), 6)
        # without the bad value the file is applied, one Flush per object
        doc["settings"]["BasicGeneralSetting"]["PriorityLevel"] = 15
        r = self.ok("settings", DEV, "apply", self.write(doc))
        self.assertIn("BasicDisplaySetting: Flush done", r.stdout)
        self.assertEqual(self.value("BasicDisplaySetting", "ContrastSetting"), 9)
        self.assertEqual(self.value("BasicGeneralSetting", "PriorityLevel"), 15)

    def test_entries_and_their_option_items_round_trip_through_the_recorder(self):
        path, doc = self.export()
        s = doc["settings"]
        self.assertEqual(s["WorkListSetting"]["OptionItemLabelName[0][1]"], "REFERRAL")
        self.assertEqual(s["WorkListSetting"]["OptionItemBarcordeStopDigits[2][0]"], 8)
        self.assertEqual(s["FolderPropertyList"]["FolderName[3]"], "Folder D")
        self.assertEqual(s["JobDatabaseInfo"]["worktypeId"], "LETTER")
        self.assertRegex(s["TimerRecordInfo"]["RecordStartTime[0]"], r"^\d{4}-01-15 09:00:00$")
        self.assertRegex(s["AlarmPlaybackInfo"]["AlarmSetupDate[1]"], r" 13:00:00$")
        self.assertNotIn("AlarmPlayFolderPath[0]", s["AlarmPlaybackInfo"])  # written at once by its put: not carried
        self.assertNotIn("NumOfEntry", s["FolderPropertyList"])
        with open(path, encoding="utf-8") as f:
            self.assertNotIn("EncryptionPassward", f.read())
        # another process changes them on the recorder...
        self.ok("settings", DEV, "set", "WorktypeList[0].OptionItemLabelName[1]=CHANGED",
                "WorktypeList[2].OptionItemBarcordeStopDigits[0]=4", "FolderPropertyList[3].FolderName=OTHER",
                "JobDatabaseInfo.worktypeId=MEMO", "TimerRecordingInfo[0].RecordStartTime=2027-06-01 11:11",
                "AlarmPlaybackInfo[1].AlarmSetupDate=2027-06-01 05:05")
        changed = self.export("changed.json")[1]["settings"]
        self.assertEqual(changed["WorkListSetting"]["OptionItemLabelName[0][1]"], "CHANGED")
        self.assertEqual(changed["FolderPropertyList"]["FolderName[3]"], "OTHER")
        # ...a third applies the file, and a fourth reads what was exported
        r = self.ok("settings", DEV, "apply", path)
        self.assertIn("FolderPropertyList: Flush done", r.stdout)
        self.assertIn("WorkListSetting: Flush done", r.stdout)
        again = self.export("again.json")[1]["settings"]

        def without_alarm_days(settings):  # an alarm without a date of its own reads as today's
            alarms = settings["AlarmPlaybackInfo"]
            return dict(settings, AlarmPlaybackInfo={k: v[11:] if k.startswith("AlarmSetupDate") else v
                                                     for k, v in alarms.items()})
        self.assertEqual(without_alarm_days(again), without_alarm_days(s))

    def test_apply_all_reaches_every_recorder(self):
        _, doc = self.export()
        doc["settings"] = {"BasicPlaybackSetting": {"Volume": 25}}
        r = self.ok("settings", "--all", "apply", self.write(doc), "--json")
        devices = json.loads(r.stdout)["devices"]
        self.assertEqual([d["device"] for d in devices], ["serial:" + DEV])  # the microphone has no settings
        self.assertEqual(self.value("BasicPlaybackSetting", "Volume"), 25)

    def test_files_that_are_no_settings_file_are_usage_errors(self):
        cases = [
            ("[1, 2]", "not a settings file"),
            ('{"format": 1, "settings": {"Nonsense": {"A": 1}}}', "no device-information object"),
            ('{"format": 1, "settings": {"BasicGeneralSetting": {"AuthorIDSize": 1}}}', "no property"),
            ('{"format": 1, "settings": {"BasicGeneralSetting": {"PriorityLevel": 1.5}}}', "whole number"),
            ("{", "not a JSON document"),
            ('{"format": 1, "settings": {"WorktypeList": {"OptionItemInput[0]": 1}}}', "give its number too"),
            ('{"format": 1, "settings": {"FolderPropertyList": {"EncryptionPassward[0]": "Secret42"}}}',
             "not taken from a settings file"),
        ]
        for text, why in cases:
            path = os.path.join(self.env["HOME"], "bad.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            r = self.vtsp("settings", DEV, "apply", path)
            self.assertEqual(r.returncode, 2, r.text)
            self.assertIn(why, r.stderr, r.text)
            self.assertNotIn("Secret42", r.stderr)

    def test_pin_change_reads_standard_input_and_shows_no_pin(self):
        def change(old, new):
            r = self.vtsp_input("%s\n%s\n" % (old, new), "settings", DEV, "pin", "change")
            for pin in (old, new):
                if pin:
                    self.assertNotIn(pin, r.stdout + r.stderr, r.text)
            return r

        self.assertEqual(change("", "12a4").returncode, 1)  # not four digits
        self.assertEqual(change("", "1234").returncode, 0)  # the bundled recorder has no PIN yet
        r = change("9999", "4321")
        self.assertEqual(r.returncode, 1, r.text)
        self.assertIn("E_BAD_ID", r.stderr)
        self.assertEqual(change("1234", "4321").returncode, 0)  # the PIN was written
        # the PIN is no property of any output
        out = self.ok("settings", DEV, "SecuritySetting", "--json").stdout
        self.assertNotIn("4321", out)
        self.assertNotIn('"PINCode"', out)

    def test_an_older_recorder_refuses_the_settings_it_lacks(self):
        older = os.path.join(os.path.dirname(PROFILE), "older", "dr550-recorder.json")
        self.ok("sim", "attach", older)
        cases = [
            # object.property=value, on the DR-550 (version 200), on the DR-750 (version 311)
            ("GeneralMenuInfo.IntroPlay=1", "E_DEVICE_NOT_SUPPORTED", None),
            ("GeneralMenuInfo.ActiveMediaSetting=0", "E_DEVICE_NOT_SUPPORTED", None),
            ("VoiceRecordInfo.RecordingLevel=1", "E_DEVICE_NOT_SUPPORTED", None),
            ("FootPedalSetting.FunctionAtFF=40", "E_INVALIDARG", None),
            ("AdvancedDisplaySetting.UpperAreaSetting=255", "E_INVALIDARG", None),
            ("AdvancedDisplaySetting.UpperAreaSetting=0", None, "E_INVALIDARG"),
        ]
        for put, old, new in cases:
            for device, expected in (("DR5500311", old), (DEV, new)):
                r = self.vtsp("settings", device, "set", put)
                if expected is None:
                    self.assertEqual(r.returncode, 0, r.text)
                else:
                    self.assertEqual(r.returncode, 1, r.text)
                    self.assertIn(expected, r.stderr, r.text)

    def vtsp_input(self, stdin, *args):
        r = subprocess.run([VTSP] + list(args), env=self.env, input=stdin, capture_output=True, text=True,
                           timeout=TIMEOUT)
        r.text = "vtsp %s -> %d\n--- stdout\n%s--- stderr\n%s" % (" ".join(args), r.returncode, r.stdout, r.stderr)
        return r


if __name__ == "__main__":
    unittest.main()
