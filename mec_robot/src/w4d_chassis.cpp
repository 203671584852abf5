#include "w4d_chassis.hpp"

#include <linux/can.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "axlebus/canopen.h"
#include "rclcpp/rclcpp.hpp"

namespace {

constexpr unsigned char kNoNode = 0xFF;  // no drive has this node id

// rpm to the drive's integer: truncated toward zero, held inside the int range.
int TruncateRpm(double rpm) {
  if (!(rpm < 2147483647.0)) return rpm != rpm ? 0 : INT_MAX;
  if (rpm <= -2147483648.0) return INT_MIN;
  return static_cast<int>(rpm);
}

// Two's-complement negation that is defined for INT_MIN too.
std::int32_t Negate(std::int32_t v) { return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)); }

bool WaitUnlessShutdown(std::chrono::milliseconds time) { return rclcpp::sleep_for(time); }

}  // namespace

W4DChassis::W4DChassis(std::shared_ptr<DriverCommon> driver, std::uint16_t lf_id, std::uint16_t rf_id,
                       std::uint16_t lr_id, std::uint16_t rr_id, int frame_buffer_limit, float report_period_ms,
                       Wait wait)
    : wheel_ids_{lf_id, rf_id, lr_id, rr_id},
      frame_buffer_limit_(frame_buffer_limit),
      driver_(std::move(driver)),
      report_period_(report_period_ms),
      wait_(wait ? std::move(wait) : Wait(WaitUnlessShutdown)) {
  for (auto& t : last_report_) t = std::chrono::steady_clock::now();
  InitParameters();
}

void W4DChassis::InitParameters() {
  const auto& logger = logger_;
  for (int i = 0; i < 4; ++i) RCLCPP_INFO(logger, "wheel_ids[%d]: %d", i, wheel_ids_[i]);
  const WheelLayout layout = ClassifyWheels(wheel_ids_[0], wheel_ids_[1], wheel_ids_[2], wheel_ids_[3]);
  if (!layout.valid) {
    RCLCPP_ERROR(logger, "error wheel combination");
    axlebus::EndProcess(1);
  }
  layout_ = layout;
  if (layout_.each_motor_num == 2) {
    if (layout_.group == WheelLayout::kLeftRight) RCLCPP_INFO(logger, "left and right are in one group");
    else if (layout_.group == WheelLayout::kFrontRear) RCLCPP_INFO(logger, "front and rear are in one group");
    else RCLCPP_INFO(logger, "diagonal are in one group");
  }
  RCLCPP_INFO(logger, "driver_num: %d, each_motor_num: %d, report_period: %f", layout_.driver_num,
              layout_.each_motor_num, report_period_);
}

bool W4DChassis::InitMotor() {
  const auto& logger = logger_;
  const auto period = static_cast<unsigned short>(report_period_);
  RCLCPP_INFO(logger, "initializing driver...");
  for (int i = 0; i < 4; i += layout_.each_motor_num) driver_->Init(static_cast<unsigned char>(wheel_ids_[i]), period);

  RCLCPP_INFO(logger, "activating nodes...");
  for (const auto id : wheel_ids_) {
    if (!Pause(std::chrono::milliseconds(10))) return false;
    if (driver_->ActiveNode(static_cast<unsigned char>(id))) RCLCPP_INFO(logger, "activated node%d", id);
  }
  driver_->ClearCanFilterRules();
  // Each node once: wheels that share a drive share its heartbeat, and a second record of
  // it would count every pre-operational heartbeat twice.
  for (int i = 0; i < 4; ++i)
    if (std::find(wheel_ids_, wheel_ids_ + i, wheel_ids_[i]) == wheel_ids_ + i)
      driver_->AddHeartbeatId(canopen::HeartbeatId(wheel_ids_[i]));

  for (int k = 0; k <= 45; k += 5) {
    if (checkAllMotorReady()) {
      RCLCPP_INFO(logger, "All the motors are ready.");
      can_filter filters[8];
      for (int i = 0; i < 4; ++i) {
        filters[i] = can_filter{canopen::Tpdo1Id(wheel_ids_[i]), CAN_SFF_MASK};
        filters[4 + i] = can_filter{canopen::HeartbeatId(wheel_ids_[i]), CAN_SFF_MASK};
      }
      driver_->CanFiltersConfig(filters, sizeof(filters));
      driver_->SetHeartbeatTimeOut(2.0);
      driver_->ClearReadQueue();
      driver_->set_is_initialized(true);
      for (auto& t : last_report_) t = std::chrono::steady_clock::now();
      RCLCPP_INFO(logger, "InitMotor() complete..");
      ready_ = true;
      return true;
    }
    const int wait_s = std::min(k, 30);
    if (wait_s > 0) {
      RCLCPP_INFO(logger, "waiting %d s before the next reinitialisation (pass %d of 10)", wait_s, k / 5 + 1);
      if (!Pause(std::chrono::seconds(wait_s))) return false;
    }
    RCLCPP_INFO(logger, "motor is not ready, reinitializing...");
    if (!Reinitialize()) return false;
  }
  ready_ = false;
  RCLCPP_ERROR(logger, "chassis is not ready, please check the drivers and motors");
  axlebus::EndProcess(1);
}

bool W4DChassis::Reinitialize() {
  const auto& logger = logger_;
  const auto period = static_cast<unsigned short>(report_period_);
  for (const auto id : wheel_ids_) {
    driver_->ResetNode(static_cast<unsigned char>(id));
    if (!Pause(std::chrono::milliseconds(100))) return false;
  }
  if (!Pause(std::chrono::seconds(3))) return false;
  for (const auto id : wheel_ids_) {
    if (driver_->EnableSpeedModeAndPdoMode(static_cast<unsigned char>(id), period) == 0)
      RCLCPP_INFO(logger, "node%d enable speed and PDO mode", id);
    else RCLCPP_ERROR(logger, "node%d enable speed and PDO mode failed", id);
    if (!Pause(std::chrono::milliseconds(100))) return false;
  }
  for (const auto id : wheel_ids_) {
    // Ten starts 50 ms apart, then 100 ms after the tenth.
    for (int i = 0; i < 10; ++i) {
      driver_->StartNode(static_cast<unsigned char>(id));
      if (!Pause(std::chrono::milliseconds(i < 9 ? 50 : 100))) return false;
    }
  }
  for (const auto id : wheel_ids_) {
    if (driver_->SaveAllParams(static_cast<unsigned char>(id)))
      RCLCPP_INFO(logger, "node%d motor parameters are saved", id);
    else RCLCPP_INFO(logger, "failed to save node%d motor parameters", id);
  }
  return true;
}

bool W4DChassis::checkAllMotorReady() {
  const auto& logger = logger_;
  std::uint8_t flags = 0;
  for (int i = 0; i < 4; ++i) {
    const auto node = static_cast<unsigned char>(wheel_ids_[i]);
    if (!driver_->CheckStatus(node)) {
      RCLCPP_ERROR(logger, "node%d is not ready", wheel_ids_[i]);
    } else if (!driver_->CheckReportPeriod(node)) {
      RCLCPP_ERROR(logger, "node%d report period error", wheel_ids_[i]);
    } else {
      flags |= static_cast<std::uint8_t>(1u << i);
    }
  }
  if (flags != kAll) return false;
  RCLCPP_INFO(logger, "All the motors are ready");
  return true;
}

bool W4DChassis::SetSpeedOnce(int lf, int rf, int lr, int rr) {
  const auto id = [this](int wheel) { return static_cast<unsigned char>(wheel_ids_[wheel]); };
  // rf and rr arrive negated already.
  if (layout_.each_motor_num == 4) return driver_->SetSpeed(id(0), lf, rf, lr, rr);
  if (layout_.each_motor_num == 2) {
    bool first, second;
    switch (layout_.group) {
      case WheelLayout::kLeftRight:
        first = driver_->SetSpeed(id(0), lf, rf);
        second = driver_->SetSpeed(id(2), lr, rr);
        break;
      case WheelLayout::kFrontRear:
        first = driver_->SetSpeed(id(0), lf, lr);
        second = driver_->SetSpeed(id(1), rf, rr);
        break;
      default:
        first = driver_->SetSpeed(id(0), lf, rr);
        second = driver_->SetSpeed(id(1), rf, lr);
        break;
    }
    return first && second;
  }
  // Every wheel is sent even when an earlier one failed.
  const bool a = driver_->SetSpeed(id(0), lf);
  const bool b = driver_->SetSpeed(id(1), rf);
  const bool c = driver_->SetSpeed(id(2), lr);
  const bool d = driver_->SetSpeed(id(3), rr);
  return a && b && c && d;
}

bool W4DChassis::retry_set_speed(double rpm_lf, double rpm_rf, double rpm_lr, double rpm_rr) {
  const int lf = TruncateRpm(rpm_lf), rf = TruncateRpm(-rpm_rf), lr = TruncateRpm(rpm_lr), rr = TruncateRpm(-rpm_rr);
  for (int attempt = 1; attempt <= 10; ++attempt) {
    if (SetSpeedOnce(lf, rf, lr, rr)) return true;
    RCLCPP_ERROR(logger_, "failed to setspeed %d time(s)", attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool W4DChassis::ReadRealtimeEncoder(std::int32_t& enc_lf, std::int32_t& enc_rf, std::int32_t& enc_lr,
                                     std::int32_t& enc_rr, double& rpm_lf, double& rpm_rf, double& rpm_lr,
                                     double& rpm_rr) {
  using Clock = std::chrono::steady_clock;
  const auto& logger = logger_;
  const auto rate = static_cast<std::uint16_t>(layout_.driver_num * 2000 / report_period_);
  const auto max_polls = static_cast<std::uint16_t>(rate * 2 * report_period_ / 1000);
  // The node refuses report periods that give no poll rate; held at one poll a second here
  // all the same, since a rate of 0 has no period.
  const auto tick = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(1.0 / static_cast<double>(std::max<std::uint16_t>(rate, 1))));
  // The poll schedule, kept as rclcpp::WallRate keeps it: each tick follows the one before;
  // a poll that comes in late starts the next tick from the previous one (catch-up), and
  // after falling more than one tick behind the schedule starts over from now.
  auto last_tick = Clock::now();
  const auto next_tick = [&] {
    const auto now = Clock::now();
    auto next = last_tick + tick;
    if (now < last_tick) next = now + tick;  // the clock went backwards
    last_tick += tick;
    if (next <= now && now > next + tick) last_tick = now + tick;
    return next;
  };
  std::int32_t* enc[4] = {&enc_lf, &enc_rf, &enc_lr, &enc_rr};
  double* rpm[4] = {&rpm_lf, &rpm_rf, &rpm_lr, &rpm_rr};
  const auto id = [this](int wheel) { return static_cast<unsigned char>(wheel_ids_[wheel]); };
  // Stores one wheel: sign × value, counts and rpm alike.
  const auto store = [&](int wheel, bool negate, int counts, double speed) {
    *enc[wheel] = negate ? Negate(counts) : counts;
    *rpm[wheel] = negate ? -speed : speed;
  };
  std::uint8_t flags = 0;
  // One read of the oldest queued frame, as one poll of the schedule reads it.
  const auto poll = [&] {
    // Each read starts from a node no drive has: a frame that is not a wheel report then
    // matches no wheel.
    unsigned char node = kNoNode;
    if (layout_.each_motor_num == 1) {
      double speed = 0;
      int counts = 0;
      if (driver_->GetSpeed(node, speed, counts)) {
        static const bool kNegated[4] = {false, true, false, true};
        for (int wheel = 0; wheel < 4; ++wheel) {
          if (node == id(wheel)) {
            store(wheel, kNegated[wheel], counts, speed);
            flags |= static_cast<std::uint8_t>(1u << wheel);
            break;
          }
        }
      }
    } else if (layout_.each_motor_num == 2) {
      double speed_a = 0, speed_b = 0;
      int counts_a = 0, counts_b = 0;
      if (driver_->GetSpeed(node, speed_a, counts_a, speed_b, counts_b)) {
        // wheel of the first and second motor of each node, and their signs
        struct Pair {
          int first, second;
          bool negate_first, negate_second;
        };
        Pair pairs[2];
        switch (layout_.group) {
          case WheelLayout::kLeftRight:
            pairs[0] = {0, 1, true, false};
            pairs[1] = {2, 3, true, false};
            break;
          case WheelLayout::kFrontRear:
            pairs[0] = {0, 2, true, true};
            pairs[1] = {1, 3, false, false};
            break;
          default:
            pairs[0] = {0, 3, true, false};
            pairs[1] = {1, 2, false, true};
            break;
        }
        for (int p = 0; p < 2; ++p) {
          if (node == id(pairs[p].first) || node == id(pairs[p].second)) {
            store(pairs[p].first, pairs[p].negate_first, counts_a, speed_a);
            store(pairs[p].second, pairs[p].negate_second, counts_b, speed_b);
            flags |= p == 0 ? 0x3 : 0xC;
            break;
          }
        }
      }
    } else {
      int counts[4] = {0, 0, 0, 0};
      double speed[4] = {0, 0, 0, 0};
      if (driver_->GetSpeed(node, speed[0], counts[0], speed[1], counts[1], speed[2], counts[2], speed[3], counts[3])) {
        for (int wheel = 0; wheel < 4; ++wheel) store(wheel, false, counts[wheel], speed[wheel]);
        flags = kAll;
      }
    }
    RCLCPP_DEBUG(logger, "bit_map: %x", flags);
  };
  std::uint16_t polls = 0;
  while (rclcpp::ok()) {
    if (polls > max_polls) {
      RCLCPP_ERROR(logger, "read encoder data timeout, exit. bit_map: %x", flags);
      NoteSilence(flags);
      return false;
    }
    poll();
    ++polls;
    if (flags == kAll) break;
    // Until the next tick, each frame is read as it arrives rather than at the tick. The
    // polls are counted by ticks, so the poll limit stays a time limit. A read that leaves
    // the queue as long as it was (a frame this layout's read does not take) waits out the
    // tick, as the poll of a schedule would.
    const auto next = next_tick();
    for (;;) {
      if (!driver_->WaitForFrame(next) || Clock::now() >= next) break;
      const auto before = driver_->GetReadQueueSize();
      poll();
      if (flags == kAll) break;
      if (driver_->GetReadQueueSize() >= before) {
        std::this_thread::sleep_until(next);
        break;
      }
    }
    if (flags == kAll) break;
  }
  if (flags != kAll) return false;  // shut down
  NoteSilence(flags);
  RCLCPP_DEBUG(logger, "get encoder value: left_front: %d, right_front: %d, left_rear: %d, right_rear: %d", enc_lf,
               enc_rf, enc_lr, enc_rr);
  return true;
}

void W4DChassis::NoteSilence(std::uint8_t flags) {
  const auto now = std::chrono::steady_clock::now();
  // With no report for this long a drive counts as silent: the heartbeat time-out, or three
  // report periods where reports are slower than that.
  const auto limit = std::max<std::chrono::steady_clock::duration>(
      std::chrono::seconds(2), std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double, std::milli>(3 * report_period_)));
  for (int wheel = 0; wheel < 4; ++wheel) {
    if (flags & (1u << wheel)) {
      last_report_[wheel] = now;
      if (silent_[wheel]) RCLCPP_INFO(logger_, "node%d reports again", wheel_ids_[wheel]);
      silent_[wheel] = false;
    } else if (!silent_[wheel] && now - last_report_[wheel] > limit) {
      silent_[wheel] = true;
      RCLCPP_ERROR(logger_,
                   "node%d has sent no position report for %.1f s: the odometry waits for it; commands "
                   "still go out",
                   wheel_ids_[wheel], std::chrono::duration<double>(now - last_report_[wheel]).count());
    }
  }
}
