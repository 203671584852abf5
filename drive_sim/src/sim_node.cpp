#include "drive_sim/sim_node.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace drive_sim {
namespace {

constexpr std::uint32_t kAbortNoObject = 0x06020000;
constexpr std::uint32_t kAbortReadOnly = 0x06010002;
constexpr std::uint32_t kAbortBadCommand = 0x05040001;
constexpr std::uint32_t kStoreSignature = 0x65766173;  // "save"
constexpr auto kActivationDelay = std::chrono::milliseconds(500);
constexpr std::uint8_t kHlsDriveNode = 2;

can_frame Frame(canid_t id, std::initializer_list<std::uint8_t> bytes) {
  can_frame frame{};
  frame.can_id = id;
  frame.can_dlc = static_cast<std::uint8_t>(bytes.size());
  int i = 0;
  for (auto b : bytes) frame.data[i++] = b;
  return frame;
}

void Put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

std::uint32_t Wrap32(double counts) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(counts)));
}

}  // namespace

const char* NmtName(NmtState state) {
  switch (state) {
    case NmtState::kBootUp: return "boot-up";
    case NmtState::kStopped: return "stopped";
    case NmtState::kOperational: return "operational";
    case NmtState::kPreOperational: return "pre-operational";
  }
  return "?";
}

const char* PowerName(PowerState state) {
  switch (state) {
    case PowerState::kSwitchOnDisabled: return "switch-on-disabled";
    case PowerState::kReadyToSwitchOn: return "ready-to-switch-on";
    case PowerState::kSwitchedOn: return "switched-on";
    case PowerState::kOperationEnabled: return "operation-enabled";
    case PowerState::kFault: return "fault";
  }
  return "?";
}

SimNode::SimNode(const MakeTraits& make, std::uint8_t id, std::uint64_t encoder_resolution, SimClock::time_point now)
    : make_(make), id_(id), encoder_resolution_(encoder_resolution), motors_(make.motors), last_update_(now) {
  const bool zl = make.make == Make::kZl;
  od_.Define(0x1000, 0, 4, 0x00020192);  // CiA 402 drive
  od_.Define(0x1010, 1, 4, 0);
  od_.Define(0x1017, 0, 2, 0);
  od_.Define(0x1400, 1, 4, 0x200u + id);
  od_.Define(0x1400, 2, 1, 0xFF);
  od_.Define(0x1600, 0, 1, 0);
  for (std::uint8_t s = 1; s <= 8; ++s) od_.Define(0x1600, s, 4, 0);
  for (std::uint16_t t = 0; t < 4; ++t) {
    od_.Define(0x1800 + t, 1, 4, 0x180u + 0x100u * t + id);
    od_.Define(0x1800 + t, 2, 1, 0xFF);
    od_.Define(0x1800 + t, 3, 2, 0);
    od_.Define(0x1800 + t, 5, 2, 0);
    od_.Define(0x1A00 + t, 0, 1, 0);
    for (std::uint8_t s = 1; s <= 8; ++s) od_.Define(0x1A00 + t, s, 4, 0);
  }
  od_.Define(0x6040, 0, 2, 0);
  od_.Define(0x6041, 0, zl ? 4 : 2, 0);
  od_.Define(0x603F, 0, zl ? 4 : 2, 0);
  od_.Define(0x6060, 0, 1, 0);
  od_.Define(0x6061, 0, 1, 0);
  if (zl) {
    for (std::uint8_t m = 1; m <= 2; ++m) {
      od_.Define(0x6064, m, 4, 0);
      od_.Define(0x6083, m, 4, 0);
      od_.Define(0x6084, m, 4, 0);
      od_.Define(0x60FF, m, 4, 0);
      for (std::uint16_t current = 0x2012; current <= 0x2016; ++current) od_.Define(current, m, 2, 0);
    }
    od_.Define(0x200F, 0, 2, 0);
    od_.Define(0x2010, 0, 2, 0);
  } else {
    od_.Define(0x6063, 0, 4, 0);
    od_.Define(0x6064, 0, 4, 0);
    od_.Define(0x6077, 0, 2, 0);
    od_.Define(0x6083, 0, 4, 0);
    od_.Define(0x6084, 0, 4, 0);
    od_.Define(0x60FF, 0, 4, 0);
  }
  switch (make.make) {
    case Make::kKinco:
      od_.Define(0x2010, 0x0A, 2, 0);  // digital input word
      break;
    case Make::kHls:
      od_.Define(0x4603, 0, 2, 0);  // fault clear
      if (id == 0) {
        // Parameters of both axes, reached through node 0: index node × 0x1000 + address.
        for (std::uint16_t axis = 0; axis < 2; ++axis) {
          const std::uint16_t base = static_cast<std::uint16_t>(axis * 0x1000);
          od_.Define(base + 0x2002, 0, 2, 1000);  // current
          od_.Define(base + 0x242A, 0, 2, 2000);  // maximum current
          od_.Define(base + 0x2300, 0, 4, 100);   // gains p, i, d
          od_.Define(base + 0x2301, 0, 4, 10);
          od_.Define(base + 0x2302, 0, 4, 0);
        }
      }
      break;
    case Make::kAmps:
      od_.Define(0x2FF0, 9, 2, 0);  // velocity set-point, rpm
      od_.Define(0x4700, 1, 1, 0);  // cyclic position report on
      // Factory mapping of TPDO1: statusword, torque, then the position in bytes 4-7.
      od_.Set(0x1A00, 1, 0x60410010);
      od_.Set(0x1A00, 2, 0x60770010);
      od_.Set(0x1A00, 3, 0x60640020);
      od_.Set(0x1A00, 0, 3);
      break;
    default: break;
  }
  active_ = !make.needs_activation;
  stored_ = od_;
}

void SimNode::PowerOn(SimClock::time_point now, const SendFn& send) {
  nmt_ = NmtState::kBootUp;
  for (auto& t : tpdo_running_) t = false;
  next_heartbeat_ = now + std::chrono::milliseconds(od_.Get(0x1017, 0));
  if (active_ && !silent_) send(Frame(0x700u + id_, {0x00}));
  nmt_ = make_.starts_operational ? NmtState::kOperational : NmtState::kPreOperational;
  if (trace_) trace_(fmt::format("node {} boot-up, now {}", id_, NmtName(nmt_)));
}

void SimNode::Reboot(SimClock::time_point now, const SendFn& send) {
  Integrate(now);
  od_ = stored_;
  last_controlword_ = 0;
  for (auto& m : motors_) {
    m.power = PowerState::kSwitchOnDisabled;
    m.target = 0;
    m.rpm = 0.0;
  }
  PowerOn(now, send);
}

void SimNode::SendPreOperational(int count, const SendFn& send) {
  nmt_ = NmtState::kPreOperational;
  for (int i = 0; i < count; ++i) send(Frame(0x700u + id_, {0x7F}));
}

double SimNode::TargetRpm(int m) const {
  const Motor& motor = motors_[m];
  if (motor.power != PowerState::kOperationEnabled) return 0.0;
  switch (make_.make) {
    case Make::kKinco: {
      const std::uint64_t factor = encoder_resolution_ * 512 / 1875;
      return factor == 0 ? 0.0 : static_cast<double>(motor.target) / static_cast<double>(factor);
    }
    case Make::kTt:
    case Make::kHls: return motor.target / 10.0;  // 0.1 rpm
    case Make::kAmps: return static_cast<std::int16_t>(motor.target & 0xFFFF);
    case Make::kZl: return motor.target;
  }
  return 0.0;
}

void SimNode::Integrate(SimClock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - last_update_).count();
  last_update_ = now;
  const double cpr = make_.counts_per_rev ? make_.counts_per_rev : static_cast<double>(encoder_resolution_);
  for (int m = 0; m < motor_count(); ++m) {
    Motor& motor = motors_[m];
    if (seconds > 0) motor.counts += motor.rpm / 60.0 * cpr * seconds;
    motor.rpm = TargetRpm(m);
  }
}

std::uint16_t SimNode::Statusword(int m) const {
  const Motor& motor = motors_[m];
  if (motor.status_forced) return motor.forced_status;
  std::uint16_t word = 0;
  switch (motor.power) {
    case PowerState::kSwitchOnDisabled: word = 0x0040; break;
    case PowerState::kReadyToSwitchOn: word = 0x0031; break;
    case PowerState::kSwitchedOn: word = 0x0033; break;
    case PowerState::kOperationEnabled: word = 0x0037; break;
    case PowerState::kFault: word = 0x0018; break;
  }
  word |= make_.extra_status_bits;
  if (make_.make == Make::kZl) {
    if (motor.power == PowerState::kFault) word |= 0x0080;  // ZL's error bit
    if (motor.rpm == 0.0) word |= 0x4000;                   // motor stopped
  }
  return word;
}

void SimNode::Refresh(SimClock::time_point now) {
  Integrate(now);
  if (make_.make == Make::kZl) {
    od_.Set(0x6041, 0, Statusword(0) | (static_cast<std::uint32_t>(Statusword(1)) << 16));
    od_.Set(0x603F, 0, motors_[0].error_code | (static_cast<std::uint32_t>(motors_[1].error_code) << 16));
    od_.Set(0x6064, 1, Wrap32(motors_[0].counts));
    od_.Set(0x6064, 2, Wrap32(motors_[1].counts));
  } else {
    od_.Set(0x6041, 0, Statusword(0));
    od_.Set(0x603F, 0, motors_[0].error_code);
    od_.Set(0x6063, 0, Wrap32(motors_[0].counts));
    od_.Set(0x6064, 0, Wrap32(motors_[0].counts));
  }
}

void SimNode::Controlword(int m, std::uint16_t word, std::uint16_t previous) {
  Motor& motor = motors_[m];
  if (motor.power == PowerState::kFault) {
    if (!(word & 0x80) || (previous & 0x80)) return;  // only a rising fault-reset bit
    motor.error_code = 0;
    motor.power = PowerState::kSwitchOnDisabled;
  }
  if (!(word & 0x02) || (word & 0x06) == 0x02) {  // disable voltage, quick stop
    motor.power = PowerState::kSwitchOnDisabled;
    return;
  }
  switch (word & 0x0F) {
    case 0x06:  // shutdown
      motor.power = PowerState::kReadyToSwitchOn;
      break;
    case 0x07:  // switch on (or disable operation)
      if (motor.power != PowerState::kSwitchOnDisabled) motor.power = PowerState::kSwitchedOn;
      break;
    case 0x0F:  // enable operation: these drives pass through the states on their own
      motor.power = PowerState::kOperationEnabled;
      break;
    default: break;
  }
}

void SimNode::AfterWrite(std::uint16_t index, std::uint8_t sub, SimClock::time_point now) {
  const std::uint32_t value = od_.Get(index, sub);
  if (index == 0x6040) {
    for (int m = 0; m < motor_count(); ++m) Controlword(m, static_cast<std::uint16_t>(value), last_controlword_);
    last_controlword_ = static_cast<std::uint16_t>(value);
  } else if (index == 0x60FF) {
    const int m = make_.make == Make::kZl ? sub - 1 : 0;
    if (m >= 0 && m < motor_count()) motors_[m].target = static_cast<std::int32_t>(value);
  } else if (make_.make == Make::kAmps && index == 0x2FF0 && sub == 9) {
    motors_[0].target = static_cast<std::int16_t>(value & 0xFFFF);
  } else if (make_.make == Make::kHls && index == 0x4603 && value == 1) {
    for (auto& m : motors_) {
      if (m.power == PowerState::kFault) m.power = PowerState::kSwitchOnDisabled;
      m.error_code = 0;
    }
  } else if (index == 0x1017) {
    next_heartbeat_ = now + std::chrono::milliseconds(value);
  } else if (index >= 0x1800 && index <= 0x1803) {
    tpdo_running_[index - 0x1800] = false;
  }
  Integrate(now);  // the new set-point or state applies from now on

  const bool store = (index == 0x1010 && sub == 1 && value == kStoreSignature) ||
                     (make_.make == Make::kZl && index == 0x2010 && sub == 0 && value == 1);
  if (store || make_.stores_every_write) {
    Store();
    if (store && trace_) trace_(fmt::format("node {} parameters stored", id_));
  }
}

void SimNode::OnFrame(const can_frame& frame, SimClock::time_point now, const SendFn& send) {
  if (silent_ || (frame.can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_ERR_FLAG))) return;
  const canid_t id = frame.can_id & CAN_SFF_MASK;
  if (make_.needs_activation && id == id_ && frame.can_dlc == 2 && frame.data[0] == 0x10 && frame.data[1] == 0x10) {
    activation_pending_ = true;
    activation_due_ = now + kActivationDelay;
    return;
  }
  if (!active_) return;
  if (id == 0x000 && frame.can_dlc >= 2) {
    // An HLS drive is CANopen node 2 as a whole; its axes answer as nodes 0 and 1 and
    // follow NMT commands to the drive too.
    const bool to_drive = make_.make == Make::kHls && frame.data[1] == kHlsDriveNode;
    if (frame.data[1] == 0 || frame.data[1] == id_ || to_drive) Nmt(frame.data[0], now, send);
    return;
  }
  if (id == 0x600u + id_) {
    if (nmt_ != NmtState::kStopped) Sdo(frame, now, send);
    return;
  }
  const std::uint32_t rpdo = od_.Get(0x1400, 1);
  if (nmt_ == NmtState::kOperational && !(rpdo & 0x80000000u) && id == (rpdo & CAN_SFF_MASK)) Rpdo(frame, now);
}

void SimNode::Nmt(std::uint8_t command, SimClock::time_point now, const SendFn& send) {
  switch (command) {
    case 0x01: nmt_ = NmtState::kOperational; break;
    case 0x02: nmt_ = NmtState::kStopped; break;
    case 0x80: nmt_ = NmtState::kPreOperational; break;
    case 0x81: Reboot(now, send); return;
    case 0x82: {  // reset communication: the 0x1000-0x1FFF objects from the stored copy
      for (std::uint16_t index :
           {0x1017, 0x1400, 0x1600, 0x1800, 0x1801, 0x1802, 0x1803, 0x1A00, 0x1A01, 0x1A02, 0x1A03})
        for (int sub = 0; sub <= 8; ++sub)
          if (od_.Has(index, static_cast<std::uint8_t>(sub)))
            od_.Set(index, static_cast<std::uint8_t>(sub), stored_.Get(index, static_cast<std::uint8_t>(sub)));
      PowerOn(now, send);
      return;
    }
    default: return;
  }
  if (trace_) trace_(fmt::format("node {} {}", id_, NmtName(nmt_)));
}

void SimNode::Sdo(const can_frame& frame, SimClock::time_point now, const SendFn& send) {
  const std::uint8_t command = frame.data[0];
  const std::uint16_t index = static_cast<std::uint16_t>(frame.data[1] | (frame.data[2] << 8));
  const std::uint8_t sub = frame.data[3];
  can_frame answer = Frame(0x580u + id_, {0, frame.data[1], frame.data[2], sub, 0, 0, 0, 0});
  auto abort = [&](std::uint32_t code) {
    answer.data[0] = 0x80;
    Put32(answer.data + 4, code);
  };
  const int ccs = command >> 5;  // 1 download, 2 upload: the low bits do not choose the service
  auto entry = od_.Find(index, sub);
  if (ccs == 1) {
    const bool read_only = index == 0x6041 || index == 0x6063 || index == 0x6064 || index == 0x603F;
    if (!entry) abort(kAbortNoObject);
    else if (read_only) abort(kAbortReadOnly);
    else {
      std::uint32_t value = Get32(frame.data + 4);
      if ((command & 0x03) == 0x03) {  // expedited with size: 4 - n bytes
        const int bytes = 4 - ((command >> 2) & 0x03);
        if (bytes < 4) value &= (1u << (8 * bytes)) - 1;
      }
      od_.Set(index, sub, value);
      if (trace_)
        trace_(fmt::format("sdo write node {} 0x{:04X}:{:02X} = {} (0x{:X})", id_, index, sub, od_.Get(index, sub),
                           od_.Get(index, sub)));
      AfterWrite(index, sub, now);
      answer.data[0] = 0x60;
    }
  } else if (ccs == 2) {
    if (!entry) abort(kAbortNoObject);
    else {
      Refresh(now);
      const ObjectEntry current = *od_.Find(index, sub);
      answer.data[0] = current.size == 1 ? 0x4F : current.size == 2 ? 0x4B : 0x43;
      Put32(answer.data + 4, current.value);
    }
  } else {
    abort(kAbortBadCommand);
  }
  if (drop_sdo_ != 0 && (drop_sdo_index_ == 0 || drop_sdo_index_ == index)) {
    if (drop_sdo_ > 0) --drop_sdo_;
    if (trace_) trace_(fmt::format("node {} dropped an SDO answer", id_));
    return;
  }
  send(answer);
}

void SimNode::Rpdo(const can_frame& frame, SimClock::time_point now) {
  const std::uint32_t count = od_.Get(0x1600, 0);
  int offset = 0;
  for (std::uint8_t s = 1; s <= count && s <= 8; ++s) {
    const std::uint32_t entry = od_.Get(0x1600, s);
    const int bytes = static_cast<int>((entry & 0xFF) / 8);
    if (bytes <= 0 || offset + bytes > frame.can_dlc) break;
    std::uint32_t value = 0;
    for (int i = 0; i < bytes && i < 4; ++i) value |= static_cast<std::uint32_t>(frame.data[offset + i]) << (8 * i);
    const auto index = static_cast<std::uint16_t>(entry >> 16);
    const auto sub = static_cast<std::uint8_t>(entry >> 8);
    if (od_.Set(index, sub, value)) AfterWrite(index, sub, now);
    offset += bytes;
  }
}

std::chrono::microseconds SimNode::TpdoPeriod(int t) const {
  const auto comm = static_cast<std::uint16_t>(0x1800 + t);
  const std::uint32_t type = od_.Get(comm, 2);
  if (type != 0xFE && type != 0xFF) return std::chrono::microseconds(0);  // synchronous: no SYNC here
  std::uint32_t timer = od_.Get(comm, 5);
  if (timer != 0) return std::chrono::microseconds(timer * make_.timer_unit_us);
  // AMPS reports cyclically at its inhibit time (ms) once 0x4700:01 is set.
  if (make_.make == Make::kAmps && t == 0 && od_.Get(0x4700, 1) == 1)
    return std::chrono::milliseconds(od_.Get(comm, 3));
  return std::chrono::microseconds(0);
}

bool SimNode::TpdoFrame(int t, can_frame* frame) {
  const auto map = static_cast<std::uint16_t>(0x1A00 + t);
  const std::uint32_t count = od_.Get(map, 0);
  *frame = can_frame{};
  frame->can_id = od_.Get(static_cast<std::uint16_t>(0x1800 + t), 1) & CAN_SFF_MASK;
  int offset = 0;
  for (std::uint8_t s = 1; s <= count && s <= 8; ++s) {
    const std::uint32_t entry = od_.Get(map, s);
    const int bytes = static_cast<int>((entry & 0xFF) / 8);
    if (bytes <= 0 || offset + bytes > 8) break;
    const std::uint32_t value = od_.Get(static_cast<std::uint16_t>(entry >> 16), static_cast<std::uint8_t>(entry >> 8));
    for (int i = 0; i < bytes; ++i) frame->data[offset + i] = i < 4 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0;
    offset += bytes;
  }
  frame->can_dlc = static_cast<std::uint8_t>(offset);
  return offset > 0;
}

bool SimNode::Tick(SimClock::time_point now, const SendFn& send) {
  if (activation_pending_ && now >= activation_due_) {
    activation_pending_ = false;
    active_ = true;
    nmt_ = NmtState::kPreOperational;
    if (!silent_) {
      send(Frame(0x700u + id_, {0x00}));
      send(Frame(0x080u + id_, {0, 0, 0, 0, 0, 0, 0, 0}));  // emergency: no error
    }
    if (trace_) trace_(fmt::format("node {} activated", id_));
  }
  Integrate(now);
  if (!active_ || silent_) return false;

  const std::uint32_t heartbeat_ms = od_.Get(0x1017, 0);
  if (heartbeat_ms > 0 && now >= next_heartbeat_) {
    send(Frame(0x700u + id_, {static_cast<std::uint8_t>(nmt_)}));
    next_heartbeat_ += std::chrono::milliseconds(heartbeat_ms);
    if (now - next_heartbeat_ > std::chrono::milliseconds(heartbeat_ms))
      next_heartbeat_ = now + std::chrono::milliseconds(heartbeat_ms);
  }

  bool behind = false;
  for (int t = 0; t < 4; ++t) {
    const auto period = TpdoPeriod(t);
    const bool enabled = nmt_ == NmtState::kOperational && period.count() > 0 &&
                         !(od_.Get(static_cast<std::uint16_t>(0x1800 + t), 1) & 0x80000000u) &&
                         od_.Get(static_cast<std::uint16_t>(0x1A00 + t), 0) > 0;
    if (!enabled) {
      tpdo_running_[t] = false;
      continue;
    }
    if (!tpdo_running_[t]) {
      tpdo_running_[t] = true;
      next_tpdo_[t] = now + period;
      continue;
    }
    if (now < next_tpdo_[t]) continue;
    if (now - next_tpdo_[t] > period * 50) next_tpdo_[t] = now;  // stalled for long: start over
    // The drive samples its position at each scheduled instant, however late the frame
    // leaves: every report is exactly one period after the one before. After a stall of
    // this process the missed reports go out one per call, so that the caller can keep
    // the reports of all nodes in time order, as on a bus.
    Refresh(now);
    const double cpr = make_.counts_per_rev ? make_.counts_per_rev : static_cast<double>(encoder_resolution_);
    {
      const double back = std::chrono::duration<double>(now - next_tpdo_[t]).count();
      if (make_.make == Make::kZl) {
        od_.Set(0x6064, 1, Wrap32(motors_[0].counts - motors_[0].rpm / 60.0 * cpr * back));
        od_.Set(0x6064, 2, Wrap32(motors_[1].counts - motors_[1].rpm / 60.0 * cpr * back));
      } else {
        const std::uint32_t at = Wrap32(motors_[0].counts - motors_[0].rpm / 60.0 * cpr * back);
        od_.Set(0x6063, 0, at);
        od_.Set(0x6064, 0, at);
      }
      can_frame frame;
      if (TpdoFrame(t, &frame)) send(frame);
      next_tpdo_[t] += period;
    }
    if (next_tpdo_[t] <= now) behind = true;
  }
  return behind;
}

MotorTruth SimNode::Truth(int m, SimClock::time_point now) {
  Integrate(now);
  const double cpr = make_.counts_per_rev ? make_.counts_per_rev : static_cast<double>(encoder_resolution_);
  return MotorTruth{motors_[m].rpm, motors_[m].counts, motors_[m].counts / cpr};
}

void SimNode::SetError(int m, std::uint16_t code, SimClock::time_point now) {
  Integrate(now);
  Motor& motor = motors_[m];
  motor.error_code = code;
  if (code != 0) motor.power = PowerState::kFault;
  Integrate(now);
}

void SimNode::ClearError(SimClock::time_point now) {
  Integrate(now);
  for (auto& m : motors_) {
    m.error_code = 0;
    if (m.power == PowerState::kFault) m.power = PowerState::kOperationEnabled;
  }
  Integrate(now);
}

void SimNode::ForceStatus(int m, std::optional<std::uint16_t> status) {
  motors_[m].status_forced = status.has_value();
  motors_[m].forced_status = status.value_or(0);
}

void SimNode::SetInput(std::uint16_t input) { od_.Set(0x2010, 0x0A, input); }

}  // namespace drive_sim
