"""vtsp watch and vtsp sim press as a user runs them, each in a process of its own:
presses and releases reach the watcher by name, in order, in words and as JSON."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("VTSP_SOURCE_DIR", ""), "tests", "cli"))
import vtsp_test  # noqa: E402

MICROPHONE = vtsp_test.MICROPHONE["serialNumber"]
RECORDER = vtsp_test.RECORDER["serialNumber"]


class WatchButtons(vtsp_test.VtspTest):
    def setUp(self):
        super().setUp()
        self.set_up_user()

    def test_presses_of_another_process_are_printed_by_name_in_order(self):
        w = self.watch()
        self.ok("sim", "press", MICROPHONE, "RECORD")
        self.ok("sim", "press", RECORDER, "PLAY")
        self.ok("sim", "press", MICROPHONE, "RECORD", "--release")
        self.ok("sim", "event", MICROPHONE, "31", "0", "0", "2")
        lines = [w.wait_for(r" button ").string for _ in range(4)]
        self.assertEqual(sorted(lines), sorted([
            MICROPHONE + " button RECORD pressed", RECORDER + " button PLAY pressed",
            MICROPHONE + " button RECORD released", MICROPHONE + " button 0x1f pressed"]))
        mine = [l for l in lines if l.startswith(MICROPHONE)]
        self.assertEqual(mine, [MICROPHONE + " button RECORD pressed", MICROPHONE + " button RECORD released",
                                MICROPHONE + " button 0x1f pressed"], "one device's events keep their order")

    def test_json_lines_carry_the_four_values(self):
        w = self.watch(json_mode=True)
        self.ok("sim", "press", MICROPHONE, "F2", "--count", "3")
        got = []
        while len(got) < 3:
            line = w.next_line()
            if '"button"' in line:
                got.append(json.loads(line))
        for i, event in enumerate(got):
            self.assertEqual(event, {"kind": "button", "device": MICROPHONE, "button": "F2", "state": "pressed",
                                     "values": [10, 0x2000A, i, 2]})

    def test_a_button_the_device_lacks_is_refused(self):
        r = self.vtsp("sim", "press", RECORDER, "TRIGGER")
        self.assertEqual(r.rc, 1, r)
        self.assertIn('has no button "TRIGGER"', r.err)
        r = self.vtsp("sim", "accelerator", RECORDER, "1", "2", "3")
        self.assertEqual(r.rc, 1, r)
        self.assertIn("no microphone configuration", r.err)
        r = self.vtsp("sim", "press")
        self.assertEqual(r.rc, 2, r)


if __name__ == "__main__":
    unittest.main()
