// The stale-command watchdog of both bases' control cycles. Pure arithmetic.
#pragma once

// Whether a velocity command `age_s` seconds old may still move the wheels: only while
// motion is enabled, and only up to `timeout_s` (a command older than that, strictly, counts
// as stale). The control cycle commands zero otherwise, so a base whose commands stop comes
// to rest through its limiter.
inline bool CommandMayMove(double age_s, double timeout_s, bool speed_enable) {
  return speed_enable && !(age_s > timeout_s);
}
