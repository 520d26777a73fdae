// Nanoapp payloads for the fuzz targets' seeds, encoded from the nanoapps'
// payload tables (tools/payloads/payload_table.h), so that a seed holds what
// the tools and the simulated nanoapps send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/payloads/payload_table.h"

namespace kova {
namespace fuzz {

using payloads::FieldValue;
using payloads::PayloadValues;

// The `version` payload of `nanoapp` with `values` (a field without one is
// 0), then padded with `fill` up to `size` when that is longer.
inline Bytes TablePayload(const char* nanoapp, int version, const PayloadValues& values,
                          size_t size = 0, uint8_t fill = 0) {
  const payloads::PayloadTable& table = payloads::PayloadTable::Named(nanoapp);
  Bytes bytes = table.Encode(version, values);
  KOVA_FUZZ_CHECK(!bytes.empty() && bytes.size() == table.Size(version));
  if (size > bytes.size()) bytes.resize(size, fill);
  return bytes;
}

}  // namespace fuzz
}  // namespace kova
