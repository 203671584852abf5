#!/usr/bin/python3
"""Records a run of a base on the simulated drives and draws it (used by ./scripts/demo).

  demo_picture.py record --out RUN.tsv --ros2lite BIN --sim-output FILE --kinematics diff|mecanum
                         [--cmd TOPIC] [--delivery TOPIC] [--odom TOPIC] [geometry] [--max-seconds S]
  demo_picture.py plot RUN.tsv --svg RUN.svg [--title TEXT]

"record" samples what was published on the command topic, the speed the base applied
(its "delivery_speed" topic), its odometry, and the simulator's ground truth, until SIGINT or
SIGTERM, and writes them as one table: one row per sample, all on the monotonic clock of this
host, t in seconds from the start of the recording. The topics come from `ros2lite topic echo`,
stamped as each message arrives. The ground truth comes from drive_sim's "truth" lines (run it
with --truth-every MS, its output in a file, which this follows): the true wheel travel at the
motors, integrated into a pose of the base as mec_base_bench integrates it.

"plot" draws the table with gnuplot as one SVG: the path from the odometry beside the ground
truth (equal axes), and the commanded, applied and measured speeds over time. It prints the
odometry error at the end of the run as mec_base_bench does: the odometry's displacement, taken
in its start frame, against the simulator's, and the length of the simulator's path.
"""

import argparse
import math
import os
import re
import signal
import subprocess
import sys
import threading
import time

COLUMNS = ["t_s", "source", "x_m", "y_m", "theta_rad", "vx_mps", "vy_mps", "wz_radps"]
SOURCES = ("cmd_vel", "delivery_speed", "odom", "truth")
TRUTH_LINE = re.compile(r"truth node=(\d+) motor=(\d+) rpm=(\S+) counts=\S+ revolutions=(\S+)")


def parse_yaml_block(lines):
    """The numbers of one message as `ros2lite topic echo` prints it, by dotted path
    ("pose.pose.position.x"); array items and text fields are left out."""
    values, stack = {}, []
    for line in lines:
        stripped = line.rstrip("\n").lstrip(" ")
        if not stripped or stripped.startswith("-"):
            continue
        indent = len(line) - len(line.lstrip(" "))
        key, _, value = stripped.partition(":")
        while stack and stack[-1][0] >= indent:
            stack.pop()
        value = value.strip()
        if not value:
            stack.append((indent, key))
            continue
        try:
            values[".".join([k for _, k in stack] + [key])] = float(value)
        except ValueError:
            pass
    return values


def twist_row(values):
    """(x, y, theta, vx, vy, wz) of a geometry_msgs/Twist: a speed, no pose."""
    return (None, None, None, values.get("linear.x", 0.0), values.get("linear.y", 0.0), values.get("angular.z", 0.0))


def odometry_row(values):
    """(x, y, theta, vx, vy, wz) of a nav_msgs/Odometry."""
    theta = 2 * math.atan2(values.get("pose.pose.orientation.z", 0.0), values.get("pose.pose.orientation.w", 1.0))
    return (values.get("pose.pose.position.x", 0.0), values.get("pose.pose.position.y", 0.0), theta,
            values.get("twist.twist.linear.x", 0.0), values.get("twist.twist.linear.y", 0.0),
            values.get("twist.twist.angular.z", 0.0))


class Kinematics:
    """Which simulated motor drives which wheel, and how wheel travel moves the base.

    diff: one ZL drive at node 1, motor 1 the left wheel (mounted mirrored: forward is a negative
    turn on the wire), motor 2 the right. mecanum: Kinco drives at nodes 1 to 4 (left front, right
    front, left rear, right rear), one motor each, the right-hand ones turning the other way round.
    """

    def __init__(self, kind, wheel_radius, gear_ratio, wheel_separation, axle_separation=0.0):
        self.kind = kind
        self.metres_per_rev = 2 * math.pi * wheel_radius / gear_ratio
        self.wheel_separation = wheel_separation
        self.half_base = (wheel_separation + axle_separation) / 2
        if kind == "diff":
            self.wheels = [((1, 1), -1), ((1, 2), 1)]
        elif kind == "mecanum":
            self.wheels = [((node, 1), 1 if node % 2 else -1) for node in (1, 2, 3, 4)]
        else:
            raise ValueError("unknown kinematics " + kind)

    def body(self, s):
        """(forward, left, turn) of the base from the forward travel (or speed) of each wheel."""
        if self.kind == "diff":
            return (s[0] + s[1]) / 2, 0.0, (s[1] - s[0]) / self.wheel_separation
        forward = (s[0] + s[1] + s[2] + s[3]) / 4
        left = (-s[0] + s[1] + s[2] - s[3]) / 4
        turn = (-s[0] + s[1] - s[2] + s[3]) / 4 / self.half_base
        return forward, left, turn

    def travel(self, motors):
        """Forward travel of each wheel, m, from {(node, motor): (rpm, revolutions)}."""
        return [motors[key][1] * self.metres_per_rev * sign for key, sign in self.wheels]

    def speed(self, motors):
        """Forward speed of each wheel, m/s."""
        return [motors[key][0] / 60 * self.metres_per_rev * sign for key, sign in self.wheels]


class TruthTracker:
    """Integrates the simulator's wheel travel into a pose, from its first sample on."""

    def __init__(self, kinematics):
        self.kinematics = kinematics
        self.last = None
        self.x = self.y = self.theta = self.path = 0.0

    def add(self, motors):
        """Takes one sample ({(node, motor): (rpm, revolutions)}); returns the row it makes."""
        travel = self.kinematics.travel(motors)
        if self.last is not None:
            forward, left, turn = self.kinematics.body([now - before for now, before in zip(travel, self.last)])
            # The heading halfway through the step: exact on an arc of constant curvature.
            heading = self.theta + turn / 2
            self.x += forward * math.cos(heading) - left * math.sin(heading)
            self.y += forward * math.sin(heading) + left * math.cos(heading)
            self.theta += turn
            self.path += math.hypot(forward, left)
        self.last = travel
        vx, vy, wz = self.kinematics.body(self.kinematics.speed(motors))
        return (self.x, self.y, self.theta, vx, vy, wz)


class TruthLines:
    """Groups drive_sim's "truth" lines into samples, one line per motor each."""

    def __init__(self, keys):
        self.keys = set(keys)
        self.pending = {}

    def add(self, line):
        """Takes one line; returns a complete sample when this line completes one, else None."""
        match = TRUTH_LINE.search(line)
        if not match:
            return None
        key = (int(match.group(1)), int(match.group(2)))
        if key in self.pending:
            self.pending = {}
        self.pending[key] = (float(match.group(3)), float(match.group(4)))
        if not self.keys <= set(self.pending):
            return None
        sample, self.pending = self.pending, {}
        return sample


def format_row(t, source, row):
    cells = ["%.4f" % t, source] + ["" if v is None else "%.6f" % v for v in row]
    return "\t".join(cells)


def read_table(path):
    """{source: [(t, x, y, theta, vx, vy, wz)]} of a recorded table, each sorted by time."""
    table = {source: [] for source in SOURCES}
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        if header != COLUMNS:
            raise ValueError("%s: not a recorded run (header %s)" % (path, header))
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) != len(COLUMNS):
                continue
            row = [float(c) if c else None for c in [cells[0]] + cells[2:]]
            table.setdefault(cells[1], []).append(tuple(row))
    for rows in table.values():
        rows.sort(key=lambda r: r[0])
    return table


# --- record ---------------------------------------------------------------------------------------


class Recorder:
    def __init__(self, args):
        self.args = args
        self.t0 = time.monotonic()
        self.rows = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.counts = {source: 0 for source in SOURCES}
        self.ready = threading.Event()
        kinematics = Kinematics(args.kinematics, args.wheel_radius, args.gear_ratio, args.wheel_separation,
                                args.axle_separation)
        self.truth = TruthTracker(kinematics)
        self.truth_lines = TruthLines([key for key, _ in kinematics.wheels])
        self.children = []

    def add(self, stamp, source, row):
        with self.lock:
            self.rows.append((stamp - self.t0, source, row))
            self.counts[source] += 1
            if self.counts["odom"] and self.counts["delivery_speed"] and self.counts["truth"]:
                self.ready.set()

    def echo(self, topic, type_name, source, convert):
        child = subprocess.Popen(
            [self.args.ros2lite, "topic", "echo", topic, type_name, "--timeout", str(self.args.max_seconds + 5)],
            stdout=subprocess.PIPE, text=True)
        self.children.append(child)

        def read():
            block = []
            for line in child.stdout:
                if line.startswith("---"):
                    self.add(time.monotonic(), source, convert(parse_yaml_block(block)))
                    block = []
                else:
                    block.append(line)

        thread = threading.Thread(target=read, daemon=True)
        thread.start()
        return thread

    def follow_truth(self):
        """Follows drive_sim's output file from its current end, stamping each sample as it is read."""
        with open(self.args.sim_output) as f:
            f.seek(0, os.SEEK_END)
            partial = ""
            while not self.stop.is_set():
                text = f.read()
                if not text:
                    time.sleep(0.005)
                    continue
                stamp = time.monotonic()
                lines = (partial + text).split("\n")
                partial = lines.pop()
                for line in lines:
                    sample = self.truth_lines.add(line)
                    if sample is not None:
                        self.add(stamp, "truth", self.truth.add(sample))

    def run(self):
        threads = [
            self.echo(self.args.cmd, "geometry_msgs/msg/Twist", "cmd_vel", twist_row),
            self.echo(self.args.delivery, "geometry_msgs/msg/Twist", "delivery_speed", twist_row),
            self.echo(self.args.odom, "nav_msgs/msg/Odometry", "odom", odometry_row),
        ]
        truth = threading.Thread(target=self.follow_truth, daemon=True)
        truth.start()
        if self.ready.wait(timeout=min(20.0, self.args.max_seconds)):
            print("recording", flush=True)
        self.stop.wait(timeout=max(0.0, self.args.max_seconds - (time.monotonic() - self.t0)))
        self.stop.set()
        for child in self.children:
            child.send_signal(signal.SIGINT)
        for child in self.children:
            try:
                child.wait(timeout=3)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        for thread in threads + [truth]:
            thread.join(timeout=2)
        with self.lock:
            rows = sorted(self.rows, key=lambda r: r[0])
        os.makedirs(os.path.dirname(os.path.abspath(self.args.out)), exist_ok=True)
        with open(self.args.out + ".tmp", "w") as f:
            f.write("\t".join(COLUMNS) + "\n")
            for t, source, row in rows:
                f.write(format_row(t, source, row) + "\n")
        os.replace(self.args.out + ".tmp", self.args.out)
        print("recorded " + ", ".join("%d %s" % (self.counts[s], s) for s in SOURCES), flush=True)
        return 0


def record(args):
    recorder = Recorder(args)
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: recorder.stop.set())
    return recorder.run()


# --- plot -----------------------------------------------------------------------------------------


def odometry_error(table):
    """The odometry error over the run as mec_base_bench takes it: (path, error, heading error,
    odometry end (x, y) in its start frame, simulator end (x, y)), or None without samples."""
    odom, truth = table.get("odom", []), table.get("truth", [])
    if not odom or not truth:
        return None
    start, end, true_end = odom[0], odom[-1], truth[-1]
    dx, dy = end[1] - start[1], end[2] - start[2]
    c, s = math.cos(start[3]), math.sin(start[3])
    bx, by = dx * c + dy * s, -dx * s + dy * c
    path = sum(math.hypot(b[1] - a[1], b[2] - a[2]) for a, b in zip(truth, truth[1:]))
    turned = end[3] - start[3] - true_end[3]
    heading = abs(math.atan2(math.sin(turned), math.cos(turned)))  # the odometry's heading wraps
    return path, math.hypot(bx - true_end[1], by - true_end[2]), heading, (bx, by), (true_end[1], true_end[2])


def odometry_in_start_frame(odom):
    """The odometry's path moved into its start frame, so that it starts where the truth does."""
    if not odom:
        return []
    x0, y0, th0 = odom[0][1:4]
    c, s = math.cos(th0), math.sin(th0)
    return [(r[0], (r[1] - x0) * c + (r[2] - y0) * s, -(r[1] - x0) * s + (r[2] - y0) * c) + r[3:] for r in odom]


def thin(rows, most):
    """Every n-th row so that at most `most` remain, keeping the last (the SVG stays small)."""
    if len(rows) <= most:
        return rows
    step = math.ceil(len(rows) / most)
    kept = rows[::step]
    return kept if kept[-1] is rows[-1] else kept + [rows[-1]]


def datablock(name, rows, columns, gap=None):
    """A gnuplot datablock of the chosen columns; a blank line breaks the line where samples stop
    for longer than `gap` seconds (a command that is no longer published)."""
    lines = ["$%s << EOD" % name]
    previous = None
    for r in rows:
        if gap is not None and previous is not None and r[0] - previous > gap:
            lines.append("")
        previous = r[0]
        lines.append(" ".join("%.5f" % (r[i] if r[i] is not None else float("nan")) for i in columns))
    if len(lines) == 1:
        lines.append("NaN NaN")
    lines.append("EOD")
    return "\n".join(lines)


def enhanced_text(text):
    """`text` in single quotes of a gnuplot script, its characters taken as they are by the
    enhanced text mode (where "_" would start a subscript)."""
    return "".join("\\" + c if c in "_^{}@&~" else "''" if c == "'" else c for c in text)


def gnuplot_script(table, svg, title):
    odom = thin(odometry_in_start_frame(table.get("odom", [])), 250)
    truth = thin(table.get("truth", []), 250)
    cmd = table.get("cmd_vel", [])
    applied = thin(table.get("delivery_speed", []), 250)
    strafes = any(abs(r[5] or 0) > 1e-9 for r in cmd + applied)
    blocks = [
        datablock("truth", truth, [1, 2]),
        datablock("odom", odom, [1, 2]),
        # t, vx, vy, wz
        datablock("cmd", cmd, [0, 4, 5, 6], gap=0.25),
        datablock("applied", applied, [0, 4, 5, 6]),
        datablock("measured", odom, [0, 4, 5, 6]),
    ]
    speed_plots = []
    for column, name, dash in [(2, "x", 1)] + ([(3, "y", 2)] if strafes else []):
        speed_plots += [
            "$cmd using 1:%d with lines ls 3 dt %d title 'commanded %s (cmd\\_vel)'" % (column, dash, name),
            "$applied using 1:%d with lines ls 4 dt %d title 'limited %s (delivery\\_speed)'" % (column, dash, name),
            "$measured using 1:%d with lines ls 2 dt %d title 'measured %s (odom twist)'" % (column, dash, name),
        ]
    return "\n".join(blocks + [
        "set terminal svg size 1100,560 font 'sans,12' background rgb 'white'",
        "set output '%s'" % svg.replace("'", "''"),
        "set style line 1 lc rgb '#222222' lw 4",  # ground truth
        "set style line 2 lc rgb '#1f77b4' lw 1.5",  # odometry, measured
        "set style line 3 lc rgb '#c8c8c8' lw 6",  # commanded: a wide band under the others
        "set style line 4 lc rgb '#ff7f0e' lw 2",  # limited
        "set grid lc rgb '#dddddd'",
        "set key opaque samplen 2 font ',10'",
        "set multiplot title '%s'" % enhanced_text(title),
        # The path, equal axes.
        "set origin 0,0",
        "set size 0.44,0.95",
        "set size ratio -1",
        "set title 'path: odometry beside the simulator'",
        "set xlabel 'x (m)'",
        "set ylabel 'y (m)'",
        # Room above the path for the key.
        "set offsets graph 0.05, graph 0.05, graph 0.4, graph 0.05",
        "set key top left box",
        "plot $truth using 1:2 with lines ls 1 title 'ground truth (simulator)', "
        "$odom using 1:2 with lines ls 2 title 'odometry (odom)'",
        "unset offsets",
        "set size noratio",
        # Linear speed over time.
        "set origin 0.44,0.47",
        "set size 0.56,0.48",
        "set title 'linear speed'",
        "set xlabel 'time (s)'",
        "set ylabel 'speed (m/s)'",
        # Room above the curves for the key; the turn rate's curves have the same colours.
        "set offsets 0, 0, graph %s, graph 0.05" % ("0.6" if strafes else "0.4"),
        "set key inside top center horizontal box maxrows %d" % (2 if strafes else 1),
        "plot " + ", ".join(speed_plots),
        # Turn rate over time.
        "set origin 0.44,0.0",
        "set size 0.56,0.48",
        "set title 'turn rate'",
        "set ylabel 'turn rate (rad/s)'",
        "set offsets 0, 0, graph 0.4, graph 0.05",
        "plot $cmd using 1:4 with lines ls 3 title 'commanded (cmd\\_vel)', "
        "$applied using 1:4 with lines ls 4 title 'limited (delivery\\_speed)', "
        "$measured using 1:4 with lines ls 2 title 'measured (odom twist)'",
        "unset multiplot",
        "",
    ])


def plot(args):
    table = read_table(args.table)
    script = gnuplot_script(table, args.svg, args.title)
    done = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True, timeout=60)
    if done.returncode != 0 or not os.path.exists(args.svg):
        sys.stderr.write("gnuplot failed:\n" + done.stderr)
        return 1
    error = odometry_error(table)
    if error is None:
        print("no odometry or ground truth recorded")
        return 1
    path, distance, heading, (bx, by), (tx, ty) = error
    print("odometry over a %.2f m path: position error %.4f m (%.3f %% of the path), heading error %.5f rad"
          % (path, distance, 100 * distance / path if path > 0 else 0.0, heading))
    print("  end of the path in the start frame: odometry (%.4f, %.4f) m, simulator (%.4f, %.4f) m" % (bx, by, tx, ty))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    rec = commands.add_parser("record")
    rec.add_argument("--out", required=True)
    rec.add_argument("--ros2lite", required=True)
    rec.add_argument("--sim-output", required=True)
    rec.add_argument("--cmd", default="/cmd_vel")
    rec.add_argument("--delivery", default="/delivery_speed")
    rec.add_argument("--odom", default="/odom")
    rec.add_argument("--kinematics", choices=["diff", "mecanum"], required=True)
    rec.add_argument("--wheel-radius", type=float, required=True)
    rec.add_argument("--gear-ratio", type=float, required=True)
    rec.add_argument("--wheel-separation", type=float, required=True)
    rec.add_argument("--axle-separation", type=float, default=0.0)
    rec.add_argument("--max-seconds", type=float, default=120)
    plo = commands.add_parser("plot")
    plo.add_argument("table")
    plo.add_argument("--svg", required=True)
    plo.add_argument("--title", default="demo run")
    args = parser.parse_args(argv)
    return record(args) if args.command == "record" else plot(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
