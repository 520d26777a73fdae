#include "tools/kova-sim/engine/nanoapp_payloads.h"

#include "common/little_endian.h"

namespace kova {
namespace sim {
namespace {

// Appends the little-endian bytes of an integer or a float.
class Writer {
 public:
  void U32(uint32_t value) { little_endian::PutU32(&bytes_, value); }
  void U64(uint64_t value) { little_endian::PutU64(&bytes_, value); }
  void I32(int32_t value) { little_endian::PutI32(&bytes_, value); }
  void I64(int64_t value) { little_endian::PutI64(&bytes_, value); }
  void F32(float value) { little_endian::PutF32(&bytes_, value); }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

size_t DropEventSize(int version) {
  switch (version) {
    case 2:
      return 20;
    case 3:
      return 28;
    case 4:
      return 32;
    case 5:
      return 56;
    case 6:
      return 60;
    default:
      return 0;
  }
}

uint32_t DropEventMessageType(int version) {
  if (version < kMinDropEventVersion || version > kMaxDropEventVersion) return 0;
  return nanoapp_message::kDropEventV2 + static_cast<uint32_t>(version - kMinDropEventVersion);
}

std::vector<uint8_t> EncodeDropEvent(int version, const DropEventFields& fields) {
  if (DropEventSize(version) == 0) return {};
  Writer out;
  out.U64(fields.freeFallDurationNs);
  if (version >= 3) out.U64(fields.impactDurationNs);
  for (float component : fields.accel) out.F32(component);
  if (version >= 4) out.F32(fields.hingeAngle);
  if (version >= 5) {
    out.I32(fields.softDropFlag);
    out.F32(fields.accelVariance);
    out.F32(fields.accelAutocorrelation);
    out.I32(fields.jerkPeak);
    out.F32(fields.jerkVariance);
    out.F32(fields.jerkAutocorrelation);
  }
  if (version >= 6) out.I32(fields.algorithmVersion);
  return out.Take();
}

std::vector<uint8_t> EncodeBaroPeak(float magnitudeHpa, float durationMs) {
  Writer out;
  out.F32(magnitudeHpa);
  out.F32(durationMs);
  return out.Take();
}

std::vector<uint8_t> EncodeMotionEvent(int32_t motionState, int64_t motionDetail,
                                       uint32_t wakeupCount) {
  Writer out;
  out.I32(motionState);
  out.I64(motionDetail);
  out.U32(wakeupCount);
  return out.Take();
}

}  // namespace sim
}  // namespace kova
