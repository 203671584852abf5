// One simulated drive on the bus: a CiA 301 node (NMT, expedited SDO server, PDOs,
// heartbeat producer) with one or two CiA 402 motors whose wheels turn.
#pragma once

#include <linux/can.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drive_sim/make.h"
#include "drive_sim/object_dictionary.h"

namespace drive_sim {

using SimClock = std::chrono::steady_clock;
using SendFn = std::function<void(const can_frame&)>;
using TraceFn = std::function<void(const std::string&)>;

enum class NmtState : std::uint8_t { kBootUp = 0x00, kStopped = 0x04, kOperational = 0x05, kPreOperational = 0x7F };
enum class PowerState { kSwitchOnDisabled, kReadyToSwitchOn, kSwitchedOn, kOperationEnabled, kFault };

const char* NmtName(NmtState state);
const char* PowerName(PowerState state);

struct Motor {
  PowerState power = PowerState::kSwitchOnDisabled;
  std::int32_t target = 0;  // set-point as written, in the make's units
  double rpm = 0.0;         // actual speed, the drive's own sign
  double counts = 0.0;      // position, encoder counts
  std::uint16_t error_code = 0;
  bool status_forced = false;
  std::uint16_t forced_status = 0;
};

struct MotorTruth {
  double rpm;
  double counts;
  double revolutions;
};

class SimNode {
 public:
  SimNode(const MakeTraits& make, std::uint8_t id, std::uint64_t encoder_resolution, SimClock::time_point now);

  std::uint8_t id() const { return id_; }
  NmtState nmt() const { return nmt_; }
  const Motor& motor(int m) const { return motors_[m]; }
  int motor_count() const { return static_cast<int>(motors_.size()); }
  ObjectDictionary& objects() { return od_; }

  // Power-on: boot-up heartbeat, then pre-operational (or operational for a make that
  // starts itself).
  void PowerOn(SimClock::time_point now, const SendFn& send);
  // A frame from the bus.
  void OnFrame(const can_frame& frame, SimClock::time_point now, const SendFn& send);
  // Moves the wheels up to `now` and sends what is due.
  // Advances the clock-driven behaviour to `now` and sends at most one report per transmit
  // PDO. True when reports are still due (the caller is catching up after a stall).
  bool Tick(SimClock::time_point now, const SendFn& send);

  MotorTruth Truth(int motor, SimClock::time_point now);
  // Brings the live objects (statusword, error code, positions) up to `now`.
  void Refresh(SimClock::time_point now);

  // Faults and test hooks.
  void SetError(int motor, std::uint16_t code, SimClock::time_point now);
  void ClearError(SimClock::time_point now);
  void ForceStatus(int motor, std::optional<std::uint16_t> status);
  void SetInput(std::uint16_t input);
  void SetSilent(bool silent) { silent_ = silent; }
  bool silent() const { return silent_; }
  // Loses the next `count` SDO answers (< 0: all of them), of object `index` only when it
  // is not 0.
  void DropSdoAnswers(int count, std::uint16_t index = 0) {
    drop_sdo_ = count;
    drop_sdo_index_ = index;
  }
  void Reboot(SimClock::time_point now, const SendFn& send);
  void SendPreOperational(int count, const SendFn& send);
  void SetTrace(TraceFn trace) { trace_ = std::move(trace); }

 private:
  void Integrate(SimClock::time_point now);
  void Nmt(std::uint8_t command, SimClock::time_point now, const SendFn& send);
  void Sdo(const can_frame& frame, SimClock::time_point now, const SendFn& send);
  void Rpdo(const can_frame& frame, SimClock::time_point now);
  void AfterWrite(std::uint16_t index, std::uint8_t sub, SimClock::time_point now);
  void Controlword(int motor, std::uint16_t word, std::uint16_t previous);
  std::uint16_t Statusword(int motor) const;
  double TargetRpm(int motor) const;
  bool TpdoFrame(int tpdo, can_frame* frame);
  std::chrono::microseconds TpdoPeriod(int tpdo) const;
  void Heartbeat(const SendFn& send);
  void Store() { stored_ = od_; }

  const MakeTraits& make_;
  std::uint8_t id_;
  std::uint64_t encoder_resolution_;
  ObjectDictionary od_;
  ObjectDictionary stored_;
  NmtState nmt_ = NmtState::kBootUp;
  std::vector<Motor> motors_;
  SimClock::time_point last_update_;
  SimClock::time_point next_heartbeat_;
  SimClock::time_point next_tpdo_[4];
  bool tpdo_running_[4] = {false, false, false, false};
  bool active_ = true;  // a TT drive answers only after its activation frame
  SimClock::time_point activation_due_{};
  bool activation_pending_ = false;
  bool silent_ = false;
  int drop_sdo_ = 0;
  std::uint16_t drop_sdo_index_ = 0;
  std::uint16_t last_controlword_ = 0;  // for the rising edge of the fault reset bit
  TraceFn trace_;
};

}  // namespace drive_sim
