#include "tools/kova-msg/captured_report_writer.h"

#include <string>

namespace kova {
namespace msg {

void WriteCapturedReport(const AtomCapture::Report& report, FieldWriter& writer) {
  const std::string late =
      report.complete ? "" : "the stats service did not get every atom within 10 s";
  if (report.atoms.size() == 1) {
    writer.Value("atom", FieldScalar::Text(report.atoms[0].toString()).WithNote(late));
  } else if (report.atoms.empty()) {
    writer.Value("atom", FieldScalar::Absent(late.empty() ? "none reported" : late));
  } else {
    writer.BeginList("atoms", report.atoms.size());
    for (const auto& atom : report.atoms) writer.Value("", FieldScalar::Text(atom.toString()));
    writer.EndList();
  }
  writer.BeginList("library_log", report.log.size());
  for (const std::string& line : report.log) writer.Value("", FieldScalar::Text(line));
  writer.EndList();
}

}  // namespace msg
}  // namespace kova
