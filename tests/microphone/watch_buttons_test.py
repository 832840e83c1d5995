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

    def test_accelerators_of_another_process_are_printed_in_order_once_each(self):
        # Two watchers, one in words and one in JSON: each hears every event once.
        words, objects = self.watch(), self.watch(json_mode=True)
        self.ok("sim", "accelerator", MICROPHONE, "0x12", "0xABCDEF01", "7")
        self.ok("sim", "accelerator", MICROPHONE, "0xFFFF", "0", "4294967000", "--count", "300")
        self.ok("sim", "accelerator", MICROPHONE, "0", "1", "2")
        # The device's events keep their order: once the press is printed, every
        # accelerator before it has been.
        self.ok("sim", "press", MICROPHONE, "STOP")
        # The burst's third value counts up and wraps at 32 bits.
        sent = [(0x12, 0xABCDEF01, 7)] + [(0xFFFF, 0, (4294967000 + i) & 0xFFFFFFFF) for i in range(300)] + [(0, 1, 2)]

        def until_the_press(w):
            lines = []
            while True:
                line = w.next_line()
                if "button" in line:
                    return lines
                lines.append(line)

        self.assertEqual(until_the_press(words),
                         [MICROPHONE + " accelerator 0x%04x 0x%08x 0x%08x" % v for v in sent])
        self.assertEqual([json.loads(line) for line in until_the_press(objects)],
                         [{"kind": "accelerator", "device": MICROPHONE, "values": list(v)} for v in sent])
        for w in (words, objects):
            rc, rest = w.stop()
            self.assertEqual(rc, 0)
            self.assertEqual(rest, [], "nothing after the press")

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
