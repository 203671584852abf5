// The clock types and time values of rcl, as rclcpp's time classes use them.
#pragma once

#include <stdint.h>

typedef int64_t rcl_time_point_value_t;
typedef int64_t rcl_duration_value_t;

// The numbers are rcl's; rclcpp prints them in its "different time sources [1 != 2]" error.
typedef enum rcl_clock_type_e {
  RCL_CLOCK_UNINITIALIZED = 0,
  RCL_ROS_TIME,
  RCL_SYSTEM_TIME,
  RCL_STEADY_TIME
} rcl_clock_type_t;

typedef struct rcl_time_point_s {
  rcl_time_point_value_t nanoseconds;
  rcl_clock_type_t clock_type;
} rcl_time_point_t;

typedef struct rcl_duration_s {
  rcl_duration_value_t nanoseconds;
} rcl_duration_t;

#define RCL_S_TO_NS(seconds) ((seconds) * (1000LL * 1000LL * 1000LL))
