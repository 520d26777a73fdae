// RefusalExplainer says why the library's verifier
// (chre::HostProtocolCommon::verifyMessage) refused a buffer. The FlatBuffers
// verifier only answers yes or no, so the explainer walks the buffer again
// the way the verifier does: the same checks, in the same order (the fields
// of each table in schema order, guided by the mini-reflection type tables),
// with the same limits (64 nested tables, 1,000,000 tables, alignment
// checked), and reports the first check that fails, with the path of the
// field and the byte where it failed.
//
// The walk reads nothing that it has not bounds-checked first, so it is safe
// on any bytes. The verifier stays the judge: the explainer only describes a
// refusal; a buffer that the verifier refused but the walk passes (which
// would mean that the two disagree) is reported as "unexplained".
//
// The schema's required fields are not in the type tables; they are listed
// in the source (kova_msg_test checks the list against the verifier).
//
// A class of static functions; safe from any thread.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kova {
namespace msg {

class RefusalExplainer {
 public:
  RefusalExplainer() = delete;

  struct Finding {
    // One of: buffer_too_small, bad_offset, bad_table, bad_vtable,
    // field_out_of_bounds, misaligned, required_field_absent, bad_vector,
    // bad_string, too_deep, too_many_tables, unexplained.
    std::string check;
    // The field, as decode names it ("message.nanoapps[1].rpc_services");
    // empty for the buffer or the message container as a whole.
    std::string path;
    // The byte where the check failed; none when it concerns no one byte.
    std::optional<size_t> position;
    // What is wrong, in words, e.g. "its offset at byte 0 points to byte 256,
    // past the end of the 12-byte buffer".
    std::string reason;
  };

  // The first check of the verifier that `buffer` fails; none when it
  // passes them all.
  static std::optional<Finding> FirstFailure(const std::vector<uint8_t>& buffer);

  // FirstFailure, or "unexplained" when there is none.
  // REQUIRES: the verifier refused `buffer`.
  static Finding Explain(const std::vector<uint8_t>& buffer);

  // The fields of `type` that the schema requires, by name.
  static std::vector<std::string> RequiredFields(const flatbuffers::TypeTable* type);
};

}  // namespace msg
}  // namespace kova
