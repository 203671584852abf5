#include "test_kit/bus_load.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "axlebus/can_bits.h"

namespace axlebus_test {

namespace {

enum class From { kBase, kDrive, kUnknown };

// The service of a frame and who sends it, by the predefined connection set.
std::pair<const char*, From> Classify(const can_frame& frame, const std::vector<unsigned int>& drives) {
  if (frame.can_id & (CAN_EFF_FLAG | CAN_ERR_FLAG)) return {"other", From::kUnknown};
  const unsigned int id = frame.can_id & CAN_SFF_MASK, function = id & ~0x7Fu, node = id & 0x7Fu;
  if (id == 0x000) return {"NMT", From::kBase};
  if (id == 0x080) return {"SYNC", From::kBase};
  switch (function) {
    case 0x080: return {"EMCY", From::kDrive};
    case 0x180: return {"TPDO1", From::kDrive};
    case 0x200: return {"RPDO1", From::kBase};
    case 0x280: return {"TPDO2", From::kDrive};
    case 0x300: return {"RPDO2", From::kBase};
    case 0x380: return {"TPDO3", From::kDrive};
    case 0x400: return {"RPDO3", From::kBase};
    case 0x480: return {"TPDO4", From::kDrive};
    case 0x500: return {"RPDO4", From::kBase};
    case 0x580: return {"SDO answer", From::kDrive};
    case 0x600: return {"SDO request", From::kBase};
    case 0x700:
      return {"heartbeat", std::find(drives.begin(), drives.end(), node) != drives.end() ? From::kDrive : From::kBase};
    default: return {"other", From::kUnknown};
  }
}

std::string Services(const std::map<std::string, double>& per_s) {
  std::string text;
  for (const auto& [service, rate] : per_s) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%s %.1f", text.empty() ? "" : ", ", service.c_str(), rate);
    text += part;
  }
  return text.empty() ? "none" : text;
}

}  // namespace

BusLoad::BusLoad(std::vector<unsigned int> drive_nodes) : drive_nodes_(std::move(drive_nodes)) {}

void BusLoad::Count(const can_frame& frame) {
  const auto [service, from] = Classify(frame, drive_nodes_);
  const unsigned int bits = axlebus::CanFrameBits(frame);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!counting_) return;
  Tally& tally = from == From::kBase ? from_base_ : from == From::kDrive ? from_drives_ : other_;
  ++tally.frames;
  tally.bits += bits;
  ++tally.per_service[service];
}

void BusLoad::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  from_base_ = from_drives_ = other_ = Tally{};
  started_ = std::chrono::steady_clock::now();
  counting_ = true;
}

BusLoad::Window BusLoad::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  counting_ = false;
  Window window;
  window.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  window.from_base = Rates(from_base_, window.seconds);
  window.from_drives = Rates(from_drives_, window.seconds);
  window.other = Rates(other_, window.seconds);
  return window;
}

BusLoad::Direction BusLoad::Rates(const Tally& tally, double seconds) const {
  Direction rates;
  if (seconds <= 0) return rates;
  rates.frames_per_s = static_cast<double>(tally.frames) / seconds;
  rates.bits_per_s = static_cast<double>(tally.bits) / seconds;
  for (const auto& [service, frames] : tally.per_service) rates.per_s[service] = static_cast<double>(frames) / seconds;
  return rates;
}

std::string BusLoad::Describe(const std::string& who, const Window& window) {
  const auto way = [](const char* label, const Direction& d) {
    char line[512];
    std::snprintf(line, sizeof line, "  %s %.1f frames/s, %.1f kbit/s on the wire (%s)\n", label, d.frames_per_s,
                  d.bits_per_s / 1000, Services(d.per_s).c_str());
    return std::string(line);
  };
  const double bits = window.bits_per_s(), frames = window.frames_per_s();
  char head[256], total[256];
  std::snprintf(head, sizeof head, "bus load of %s over %.1f s, stuff bits counted per frame:\n", who.c_str(),
                window.seconds);
  std::snprintf(total, sizeof total,
                "  together %.1f frames/s, %.1f kbit/s: %.2f %% of a 500 kbit/s bus, %.2f %% of a 1 Mbit/s bus\n",
                frames, bits / 1000, 100 * bits / 500e3, 100 * bits / 1e6);
  std::string text = head + way("base -> drives:", window.from_base) + way("drives -> base:", window.from_drives);
  if (window.other.frames_per_s > 0) text += way("other (neither):", window.other);
  return text + total;
}

}  // namespace axlebus_test
