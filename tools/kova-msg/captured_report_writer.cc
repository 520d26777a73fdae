/*
 * Turns the result of one atom capture into named fields on a FieldWriter. WriteCapturedReport
 * chooses the shape by the number of atoms, has WriteAtom write each one, and then adds the log
 * lines. WriteAtom takes the names from AtomCatalog and leaves the choice of scalar to AtomValue.
 * No state is kept between calls, and Finish() is left to the caller.
 */
#include "tools/kova-msg/captured_report_writer.h"

#include <aidl/android/frameworks/stats/VendorAtomValue.h>

#include <string>

#include "tools/kova-sim/engine/atom_catalog.h"

namespace kova {
namespace msg {

namespace {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;
using ::kova::engine::AtomCatalog;

// The tag is checked first because get<> on an AIDL union aborts when another member is set. Int
// and long both become Signed, so only the kind tells them apart in the output.
FieldScalar AtomValue(const VendorAtomValue& value) {
  switch (value.getTag()) {
    case VendorAtomValue::intValue:
      return FieldScalar::Signed(value.get<VendorAtomValue::intValue>()).WithKind("int");
    case VendorAtomValue::longValue:
      return FieldScalar::Signed(value.get<VendorAtomValue::longValue>()).WithKind("long");
    case VendorAtomValue::floatValue:
      return FieldScalar::Float(value.get<VendorAtomValue::floatValue>()).WithKind("float");
    case VendorAtomValue::boolValue:
      return FieldScalar::Bool(value.get<VendorAtomValue::boolValue>()).WithKind("bool");
    case VendorAtomValue::stringValue:
      return FieldScalar::Text(value.get<VendorAtomValue::stringValue>()).WithKind("string");
    default:
      // Kinds that the library does not report: the platform's own text.
      return FieldScalar::Text(value.toString()).WithKind(toString(value.getTag()));
  }
}

}  // namespace

void WriteAtom(const std::string& name, const VendorAtom& atom, FieldWriter& writer) {
  writer.BeginObject(name);
  writer.Value("atom_id", FieldScalar::Signed(atom.atomId));
  const std::string atomName = AtomCatalog::Name(atom.atomId);
  writer.Value("name",
               atomName.empty() ? FieldScalar::Absent("not named") : FieldScalar::Text(atomName));
  writer.BeginObject("values");
  for (size_t i = 0; i < atom.values.size(); ++i) {
    // The catalog looks a value up by its zero-based position, so the values must be passed in the
    // atom's own order.
    writer.Value(AtomCatalog::FieldName(atom.atomId, i), AtomValue(atom.values[i]));
  }
  writer.EndObject();
  writer.Value("text", FieldScalar::Text(atom.toString()));
  writer.EndObject();
}

void WriteCapturedReport(const AtomCapture::Report& report, FieldWriter& writer) {
  // Stays empty for a complete capture, which is what the tests below rely on.
  const std::string late =
      report.complete ? "" : "the stats service did not get every atom within 10 s";
  if (report.atoms.size() == 1) {
    WriteAtom("atom", report.atoms[0], writer);
    if (!late.empty()) writer.Value("delivery", FieldScalar::Text(late));
  } else if (report.atoms.empty()) {
    // The note tells two cases apart: "none reported" after a complete capture, the timeout text
    // after an incomplete one.
    writer.Value("atom", FieldScalar::Absent(late.empty() ? "none reported" : late));
  } else {
    writer.BeginList("atoms", report.atoms.size());
    for (const auto& atom : report.atoms) WriteAtom("", atom, writer);
    writer.EndList();
  }
  writer.BeginList("library_log", report.log.size());
  for (const std::string& line : report.log) writer.Value("", FieldScalar::Text(line));
  writer.EndList();
}

}  // namespace msg
}  // namespace kova
