// Writes what AtomCapture collected from a run of library code: "atom", the
// text of the one atom reported (VendorAtom::toString), absent when none was
// (or "atoms", a list, when several were); then "library_log", the Android
// log lines written meanwhile. A free function; safe from any thread.
#pragma once

#include "tools/kova-msg/atom_capture.h"
#include "tools/kova-msg/field_writer.h"

namespace kova {
namespace msg {

void WriteCapturedReport(const AtomCapture::Report& report, FieldWriter& writer);

}  // namespace msg
}  // namespace kova
