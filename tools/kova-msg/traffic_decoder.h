// TrafficDecoder: the output of `kova-msg decode` for what TrafficInput read.
//
// In text, one host message that is the whole input prints as it always
// has: its fields at the top (HostMessageInspector); JSON always has the
// list below, one entry for it too. Bytes that hold no host message
// from their start are refused as a whole (RefusedWhole), as a single
// message always was. Anything else prints a list "messages", one entry per
// message, line or left-over bytes, in order, each with "line" (its input
// line, when the input has lines) and "offset" (where its bytes start, for
// bytes):
//   - a host message: its fields, as above, and the trailing bytes as below;
//   - a capture's HAL message: "time" (when the line has one), "direction",
//     "transport" hal, "nanoapp", "nanoapp_id", "message_type", then its
//     other fields by the capture's names, "endpoint", "permissions",
//     "reliable", "seq", and "payload"; a message to the host of a nanoapp
//     that kova-msg knows also "decoded", as `kova-msg payload` prints it
//     (PayloadInspector);
//   - a capture's packet: "time", "direction", "transport" socket, "client"
//     (when given), for a nanoapp message "nanoapp", "nanoapp_id" and
//     "message_type" as for a HAL message, "packet" (the host message's
//     fields), or "refused" (why
//     it does not verify); "trailing_bytes", "trailing_offset" (in the
//     packet, or for a host message in the input) and "trailing_count" for
//     bytes after the message that hold none (the library's verifier
//     accepts them as part of it: each is noted on err with its place and
//     count, and they leave the status as it is);
//     "decoded" for a nanoapp message to the host, as above;
//   - a capture's display change: "time", "display" (the state file's text);
//   - what did not decode: "error" (why), and "bytes" for bytes.
//
// A class of static functions; one call at a time per writer (the payload
// inspector serialises its own use of the library).
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "tools/kova-msg/field_writer.h"
#include "tools/kova-msg/traffic_input.h"

namespace kova {
namespace msg {

class TrafficDecoder {
 public:
  TrafficDecoder() = delete;

  // The next entry: true; false at the end, or with `error` set when the
  // input does not read from there on (TrafficReader::Next).
  using NextEntry = std::function<bool(TrafficEntry*, std::string*)>;

  // Whether `entry`, the only one of an input of `form`, is bytes that hold
  // no host message from their start (nor any after), which the verifier
  // refuses as a whole.
  static bool RefusedWhole(Traffic::Form form, const TrafficEntry& entry);
  // The one entry of `traffic` when RefusedWhole; null otherwise.
  static const TrafficEntry* RefusedWhole(const Traffic& traffic);

  // Writes every entry that `next` gives to `writer` as it comes, holding
  // one at a time: `single` (the input is one host message, not a capture)
  // writes it as one message always printed, else the list "messages".
  // Returns kova-msg's exit status: 0 when each decoded; 1 when a message
  // was refused or would be dropped by the library, or bytes held no
  // message; 2 when a line of a capture did not read, or the input stopped
  // reading (`error` then says why; the caller reports it). When not 0, one
  // line on `err` says which entries did not decode.
  static int Write(bool single, const NextEntry& next, FieldWriter& writer, std::ostream& err,
                   std::string* error);
};

}  // namespace msg
}  // namespace kova
