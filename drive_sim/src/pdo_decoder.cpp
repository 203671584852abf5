#include "drive_sim/pdo_decoder.h"

#include <fmt/format.h>

#include "drive_sim/frame_text.h"

namespace drive_sim {

PdoDecoder::PdoDecoder(const MakeTraits& make, std::uint64_t encoder_resolution)
    : layout_(PdoLayoutOf(make.make)),
      counts_per_rev_(make.counts_per_rev ? make.counts_per_rev : static_cast<double>(encoder_resolution)),
      set_point_rpm_(layout_.set_point_rpm) {
  if (set_point_rpm_ == 0.0) {
    // Kinco: rpm × resolution × 512 / 1875 per set-point unit, as the driver computes it.
    const std::uint64_t factor = encoder_resolution * 512 / 1875;
    set_point_rpm_ = factor == 0 ? 0.0 : 1.0 / static_cast<double>(factor);
  }
}

std::string PdoDecoder::Describe(const can_frame& frame, double seconds) {
  if (frame.can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_ERR_FLAG)) return {};
  const unsigned id = frame.can_id & CAN_SFF_MASK;
  const unsigned node = id & 0x7F;
  const PdoMapping* mapping = nullptr;
  for (int i = 0; i < layout_.count; ++i)
    if (layout_.mappings[i].cob_base == (id & ~0x7Fu)) mapping = &layout_.mappings[i];
  if (mapping == nullptr) return {};

  std::string text;
  int offset = 0;
  for (int f = 0; f < kFields && mapping->fields[f].mapping != 0; ++f) {
    const PdoField& field = mapping->fields[f];
    const int bytes = static_cast<int>((field.mapping & 0xFF) / 8);
    if (!text.empty()) text += ", ";
    if (offset + bytes > frame.can_dlc) {
      text += fmt::format("{} missing (frame of {} bytes)", field.name, frame.can_dlc);
      break;
    }
    std::uint32_t raw = 0;
    for (int i = 0; i < bytes; ++i) raw |= static_cast<std::uint32_t>(frame.data[offset + i]) << (8 * i);
    offset += bytes;
    // Sign-extended from the field's width.
    const std::int64_t value = bytes == 4   ? static_cast<std::int32_t>(raw)
                               : bytes == 2 ? static_cast<std::int16_t>(raw)
                                            : static_cast<std::int8_t>(raw);
    switch (field.value) {
      case PdoValue::kPosition: {
        const auto counts = static_cast<std::int32_t>(raw);
        text += fmt::format("{} {} counts", field.name, counts);
        LastPosition& last = last_[node][f];
        const double dt = seconds - last.seconds;
        if (last.known && dt > 0.0 && counts_per_rev_ > 0.0) {
          // The difference of two 32-bit positions, across a wrap too.
          const auto moved =
              static_cast<std::int32_t>(static_cast<std::uint32_t>(counts) - static_cast<std::uint32_t>(last.counts));
          text += fmt::format(" ({:.1f} rpm)", moved / counts_per_rev_ / dt * 60.0);
        }
        last = LastPosition{true, counts, seconds};
        break;
      }
      case PdoValue::kSetPoint:
        text += fmt::format("{} {} ({:.1f} rpm)", field.name, value, static_cast<double>(value) * set_point_rpm_);
        break;
      case PdoValue::kWord: text += fmt::format("{} 0x{:0{}X}", field.name, raw, bytes * 2); break;
      case PdoValue::kSigned: text += fmt::format("{} {}", field.name, value); break;
    }
  }
  return text;
}

std::string PdoDecoder::DescribeFrame(const can_frame& frame, double seconds) {
  std::string text = drive_sim::DescribeFrame(frame);
  const std::string fields = Describe(frame, seconds);
  if (!fields.empty()) text += ": " + fields;
  return text;
}

}  // namespace drive_sim
