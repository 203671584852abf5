// The object dictionary of one simulated CANopen node: entries by index and subindex,
// each with its size in bytes and a 32-bit value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace drive_sim {

struct ObjectEntry {
  std::uint8_t size = 4;  // 1, 2 or 4 bytes
  std::uint32_t value = 0;
};

class ObjectDictionary {
 public:
  static std::uint32_t Key(std::uint16_t index, std::uint8_t sub) {
    return (static_cast<std::uint32_t>(index) << 8) | sub;
  }

  void Define(std::uint16_t index, std::uint8_t sub, std::uint8_t size, std::uint32_t value = 0) {
    entries_[Key(index, sub)] = ObjectEntry{size, value};
  }
  bool Has(std::uint16_t index, std::uint8_t sub) const { return entries_.count(Key(index, sub)) != 0; }
  std::optional<ObjectEntry> Find(std::uint16_t index, std::uint8_t sub) const {
    auto it = entries_.find(Key(index, sub));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  std::uint32_t Get(std::uint16_t index, std::uint8_t sub) const {
    auto it = entries_.find(Key(index, sub));
    return it == entries_.end() ? 0 : it->second.value;
  }
  // Stores `value` cut to the entry's size; false when the entry does not exist.
  bool Set(std::uint16_t index, std::uint8_t sub, std::uint32_t value) {
    auto it = entries_.find(Key(index, sub));
    if (it == entries_.end()) return false;
    it->second.value = it->second.size >= 4 ? value : value & ((1u << (8 * it->second.size)) - 1);
    return true;
  }

 private:
  std::map<std::uint32_t, ObjectEntry> entries_;
};

}  // namespace drive_sim
