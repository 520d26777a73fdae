// Reading the mini-reflection type tables that flatc generates for the host
// messages (--reflect-names, `chre::fbs::XTypeTable()`) on every FlatBuffers
// release that the project builds with. Plain functions: any thread.
#pragma once

#include <flatbuffers/flatbuffers.h>

namespace chre {

// Whether the field that `code` describes repeats: a vector in a table (an
// array in a struct). FlatBuffers names this bit is_repeating from 2.0 on and
// is_vector in 1.12.
inline bool isRepeating(const flatbuffers::TypeCode& code) {
#if FLATBUFFERS_VERSION_MAJOR >= 2
  return code.is_repeating != 0;
#else
  return code.is_vector != 0;
#endif
}

}  // namespace chre
