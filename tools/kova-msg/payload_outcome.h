// PayloadOutcome: what the library would do with one nanoapp message, as the
// payload inspectors find it.
#pragma once

namespace kova {
namespace msg {

enum class PayloadOutcome {
  kReported,  // decoded and reported as an atom
  kHandled,   // acted on (logged, state changed) without an atom
  kDropped,   // dropped or refused: too short, of an unhandled type, or invalid
};

}  // namespace msg
}  // namespace kova
