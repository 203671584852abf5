// The makes of drive the differential base runs, as data: what its start-up checks need to
// know of each before a driver exists, and how wheel speeds become the drive's set-points.
// Pure arithmetic: no ROS, no CAN.
#pragma once

#include <cstdint>
#include <string>

struct DiffMake {
  const char* name;               // the "driver_type" that picks it
  std::uint32_t counts_per_rev;   // counts of one motor turn, as its driver reports them
  double max_motor_rpm;           // the largest motor speed its set-point carries
  unsigned max_report_period_ms;  // the longest report period its drive can hold
  const char* why_period;         // where that limit comes from
  int min_node;                   // the lowest node id it answers
  // Set-point units per rpm where each wheel has a drive of its own (TT takes tenths of an
  // rpm). Where one drive runs both wheels, its driver scales the pair itself.
  double setpoint_per_rpm;
};

// The make named `driver_type`, or null for a name no make has.
const DiffMake* FindDiffMake(const std::string& driver_type);

// What "driver_type" may be, for the message that refuses another name.
const char* DiffMakeNames();

struct WheelSetpoints {
  int left;
  int right;
};

// The set-points for the motor speeds `rpm_left` and `rpm_right`: the left motor is
// mounted mirrored, so it turns the other way; each value is scaled to the make's units
// when the wheels have drives of their own (`same_node` false), then truncated toward zero
// into the 32-bit range (a speed beyond it goes out as the drive's limit, never a wrap; not
// a number is 0).
WheelSetpoints DiffWheelSetpoints(const DiffMake& make, bool same_node, double rpm_left, double rpm_right);
