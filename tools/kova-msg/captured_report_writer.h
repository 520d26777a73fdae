// Writes what AtomCapture collected from a run of library code:
//   - "atom": the one atom reported, absent when none was (or "atoms", a
//     list of them, when several were), each an object (WriteAtom);
//   - "library_log": the Android log lines written meanwhile.
// Free functions; safe from any thread.
#pragma once

#include <aidl/android/frameworks/stats/VendorAtom.h>

#include <string>

#include "tools/kova-msg/atom_capture.h"
#include "tools/kova-msg/field_writer.h"

namespace kova {
namespace msg {

void WriteCapturedReport(const AtomCapture::Report& report, FieldWriter& writer);

// One atom as an object: "atom_id"; "name", kova-sim's name of the atom
// ("drop"; absent for an atom it does not name); "values", one field per
// value named as kova-sim names it ("accel_peak_mg"; "v1", "v2"... where it
// has no name), each with its kind (int, long, float, bool, string; for
// other kinds the platform's name of the kind and its text) and its value;
// and "text", the atom as VendorAtom::toString writes it.
void WriteAtom(const std::string& name, const ::aidl::android::frameworks::stats::VendorAtom& atom,
               FieldWriter& writer);

}  // namespace msg
}  // namespace kova
