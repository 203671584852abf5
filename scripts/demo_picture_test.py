#!/usr/bin/python3
"""Checks of the demo's recorder and plotter (demo_picture.py) on made-up input: the messages as
`ros2lite topic echo` prints them, drive_sim's truth lines, the ground truth's wheel signs, the
odometry error, and the picture gnuplot draws from a recorded table."""

import math
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import demo_picture  # noqa: E402

# nav_msgs/Odometry as `ros2lite topic echo` prints it (covariances shortened).
ODOMETRY = """header:
  stamp:
    sec: 0
    nanosec: 0
  frame_id: 'odom'
child_frame_id: 'base_link'
pose:
  pose:
    position:
      x: 1.5
      y: -0.25
      z: 0.0
    orientation:
      x: 0.0
      y: 0.0
      z: 0.70710678118654757
      w: 0.70710678118654757
  covariance:
  - 0.001
  - 1000000.0
twist:
  twist:
    linear:
      x: 0.5
      y: 0.125
      z: 0.0
    angular:
      x: 0.0
      y: 0.0
      z: -0.75
  covariance:
  - 0.0
"""


def truth_line(node, motor, rpm, revolutions):
    return ("truth node=%d motor=%d rpm=%.3f counts=0.0 revolutions=%.6f nmt=operational power=operation-enabled"
            % (node, motor, rpm, revolutions))


class Messages(unittest.TestCase):
    def test_odometry_gives_pose_heading_and_speeds(self):
        row = demo_picture.odometry_row(demo_picture.parse_yaml_block(ODOMETRY.splitlines(True)))
        expected = (1.5, -0.25, math.pi / 2, 0.5, 0.125, -0.75)
        for got, want in zip(row, expected):
            self.assertAlmostEqual(got, want, places=9)

    def test_twist_gives_speeds_only(self):
        block = "linear:\n  x: 0.5\n  y: 0.0\n  z: 0.0\nangular:\n  x: 0.0\n  y: 0.0\n  z: 1.25\n"
        self.assertEqual(demo_picture.twist_row(demo_picture.parse_yaml_block(block.splitlines(True))),
                         (None, None, None, 0.5, 0.0, 1.25))


class GroundTruth(unittest.TestCase):
    """One motor turn of travel is 2 pi r / gear: 0.0628 m with r 0.1 m and gear 10."""

    def track(self, kinematics, samples):
        lines = demo_picture.TruthLines([key for key, _ in kinematics.wheels])
        tracker = demo_picture.TruthTracker(kinematics)
        row = None
        for sample in samples:
            for line in sample:
                complete = lines.add(line)
                if complete is not None:
                    row = tracker.add(complete)
        return row, tracker

    def test_cases(self):
        diff = demo_picture.Kinematics("diff", 0.1, 10, 0.5)
        mec = demo_picture.Kinematics("mecanum", 0.1, 10, 0.4, 0.3)
        turn = 2 * math.pi * 0.1 / 10  # m of travel per motor turn
        # (what, kinematics, the motors' turns at the end, (x, y, theta) expected)
        cases = [
            # The left motor is mounted mirrored: forward is a negative turn on the wire.
            ("diff forward", diff, {(1, 1): -10, (1, 2): 10}, (10 * turn, 0, 0)),
            ("diff turn in place", diff, {(1, 1): 10, (1, 2): 10}, (0, 0, 2 * 10 * turn / 0.5)),
            # The right-hand motors (nodes 2 and 4) turn the other way round.
            ("mecanum forward", mec, {(1, 1): 10, (2, 1): -10, (3, 1): 10, (4, 1): -10}, (10 * turn, 0, 0)),
            ("mecanum strafe left", mec, {(1, 1): -10, (2, 1): -10, (3, 1): 10, (4, 1): 10}, (0, 10 * turn, 0)),
        ]
        for what, kinematics, end, expected in cases:
            with self.subTest(what):
                start = [truth_line(n, m, 0, 0) for n, m in sorted(end)]
                # drive_sim's "truth" command can interleave a sample with the periodic ones.
                interleaved = [truth_line(n, m, 0, 0) for n, m in sorted(end)][:1]
                finish = [truth_line(n, m, 600 * math.copysign(1, r), r) for (n, m), r in sorted(end.items())]
                row, tracker = self.track(kinematics, [start, interleaved, finish])
                for got, want in zip(row[:3], expected):
                    self.assertAlmostEqual(got, want, places=9)
                # 600 rpm at the motor: 10 turns a second.
                self.assertAlmostEqual(math.hypot(row[3], row[4]) + abs(row[5]) * kinematics.half_base,
                                       10 * turn, places=9)
                self.assertAlmostEqual(tracker.path, math.hypot(expected[0], expected[1]), places=9)


class Table(unittest.TestCase):
    """A run: the odometry starts at (1, 2) heading +y and ends 1 m ahead of that start and
    1 cm to the right; the simulator has the base 1 m ahead."""

    def write_run(self, folder):
        rows = [
            (0.00, "odom", (1.0, 2.0, math.pi / 2, 0.0, 0.0, 0.0)),
            (0.00, "truth", (0.0, 0.0, 0.0, 0.0, 0.0, 0.0)),
            (0.10, "cmd_vel", (None, None, None, 0.5, 0.0, 0.0)),
            (0.10, "delivery_speed", (None, None, None, 0.02, 0.0, 0.0)),
            (1.00, "truth", (0.5, 0.0, 0.0, 0.5, 0.0, 0.0)),
            (1.00, "odom", (1.01, 2.5, math.pi / 2, 0.5, 0.0, 0.0)),
            (2.00, "truth", (1.0, 0.0, 0.0, 0.0, 0.0, 0.0)),
            (2.00, "odom", (1.01, 3.0, math.pi / 2, 0.0, 0.0, 0.0)),
        ]
        path = os.path.join(folder, "run.tsv")
        with open(path, "w") as f:
            f.write("\t".join(demo_picture.COLUMNS) + "\n")
            for t, source, row in rows:
                f.write(demo_picture.format_row(t, source, row) + "\n")
        return path

    def test_error_is_taken_in_the_odometry_start_frame(self):
        with tempfile.TemporaryDirectory() as folder:
            table = demo_picture.read_table(self.write_run(folder))
        path, error, heading, odometry_end, truth_end = demo_picture.odometry_error(table)
        # The table holds six decimals: the heading is pi/2 to 1e-6.
        self.assertAlmostEqual(path, 1.0, places=5)
        self.assertAlmostEqual(error, 0.01, places=5)
        self.assertAlmostEqual(heading, 0.0, places=5)
        self.assertAlmostEqual(odometry_end[0], 1.0, places=5)
        self.assertAlmostEqual(odometry_end[1], -0.01, places=5)
        self.assertEqual(truth_end, (1.0, 0.0))

    def test_plot_draws_every_series_and_prints_the_error(self):
        with tempfile.TemporaryDirectory() as folder:
            svg = os.path.join(folder, "run.svg")
            done = subprocess.run([sys.executable, demo_picture.__file__, "plot", self.write_run(folder), "--svg", svg,
                                   "--title", "made_up run"], capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(svg) as f:
                picture = f.read()
        self.assertIn("position error 0.0100 m (1.000 % of the path)", done.stdout)
        self.assertTrue(picture.lstrip().startswith("<?xml"), picture[:100])
        for text in ["made_up run", "ground truth (simulator)", "odometry (odom)", "commanded x (cmd_vel)",
                     "limited x (delivery_speed)", "measured x (odom twist)", "x (m)", "time (s)", "speed (m/s)",
                     "turn rate (rad/s)"]:
            self.assertIn(text, picture)


if __name__ == "__main__":
    unittest.main()
