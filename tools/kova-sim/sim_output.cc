#include "tools/kova-sim/sim_output.h"

#include <cinttypes>

#include "tools/kova-sim/engine/atom_catalog.h"

namespace kova {
namespace simdevice {

using sim::AtomCatalog;

namespace {

std::string Fixed(double value, int decimals) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
  return buffer;
}

std::string Where(const sim::Step& step, const std::string& pass) {
  return step.file + ":" + std::to_string(step.line) + (pass.empty() ? "" : ", " + pass);
}

std::string ResourcesJson(const sim::ProcessResources::Figures& figures) {
  return "{\"threads\":" + std::to_string(figures.threads) +
         ",\"descriptors\":" + std::to_string(figures.descriptors) +
         ",\"resident_kib\":" + std::to_string(figures.rssKiB) +
         ",\"heap_kib\":" + std::to_string(figures.heapKiB) + "}";
}

// A JSON object of counts, {KEY:N,...}, with each key as `key_json` writes it.
template <class Counts, class KeyJson>
std::string CountsJson(const Counts& counts, KeyJson key_json) {
  std::string text = "{";
  for (const auto& [key, count] : counts) {
    if (text.size() > 1) text += ",";
    text += key_json(key) + ":" + std::to_string(count);
  }
  return text + "}";
}

std::string NameJson(const std::string& name) { return AtomCatalog::JsonString(name); }

std::string NanoappsJson(const std::vector<SimOutput::NanoappSummary>& nanoapps) {
  std::string text = "{";
  for (const SimOutput::NanoappSummary& nanoapp : nanoapps) {
    if (text.size() > 1) text += ",";
    text += NameJson(nanoapp.name) + ":{\"from_host\":" + CountsJson(nanoapp.fromHost, NameJson) +
            ",\"to_host\":" + std::to_string(nanoapp.toHost) +
            ",\"withheld\":" + std::to_string(nanoapp.withheld) +
            ",\"unsent\":" + std::to_string(nanoapp.unsent) + "}";
  }
  return text + "}";
}

// The summary as one JSON object, printed at `seconds`.
std::string SummaryJson(const SimOutput::Summary& summary, double seconds) {
  const auto id_json = [](int32_t id) { return "\"" + std::to_string(id) + "\""; };
  std::string line = "{\"t\":" + Fixed(seconds, 3) +
                     ",\"event\":\"summary\",\"transport\":" + NameJson(summary.transport) +
                     ",\"seconds\":" + Fixed(summary.seconds, 3) +
                     ",\"atoms\":" + CountsJson(summary.atoms, id_json) +
                     ",\"nanoapps\":" + NanoappsJson(summary.nanoapps) +
                     ",\"reconnections\":" + std::to_string(summary.reconnections) +
                     ",\"atoms_produced\":" + std::to_string(summary.producedAtoms) +
                     ",\"atoms_dropped\":" + std::to_string(summary.droppedAtoms) +
                     ",\"dropped_by\":" + CountsJson(summary.droppedBy, NameJson) +
                     ",\"messages_undelivered\":" + std::to_string(summary.undelivered) +
                     ",\"resources\":{";
  if (summary.warmUp) line += "\"warm_up\":" + ResourcesJson(*summary.warmUp) + ",";
  line += "\"end\":" + ResourcesJson(summary.end) + "}";
  if (summary.faultsInjected) {
    line += ",\"faults_injected\":" + CountsJson(*summary.faultsInjected, NameJson);
  }
  return line + ",\"expects_held\":" + std::to_string(summary.expectsHeld) +
         ",\"expects_failed\":" + std::to_string(summary.expectsFailed) + "}";
}

// "NAME N, NAME N" of counts by name, and their total.
std::string CountsText(const std::map<std::string, uint64_t>& counts, uint64_t* total = nullptr) {
  std::string text;
  for (const auto& [name, count] : counts) {
    text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    if (total != nullptr) *total += count;
  }
  return text;
}

std::string NanoappText(const SimOutput::NanoappSummary& nanoapp) {
  uint64_t from_host = 0;
  const std::string detail = CountsText(nanoapp.fromHost, &from_host);
  char row[160];
  snprintf(row, sizeof(row), "    %-18s %4" PRIu64 " / %" PRIu64, nanoapp.name.c_str(), from_host,
           nanoapp.toHost);
  std::string text = row;
  if (!detail.empty()) text += "  (from host: " + detail + ")";
  if (nanoapp.withheld > 0) text += ", " + std::to_string(nanoapp.withheld) + " withheld";
  if (nanoapp.unsent > 0) text += ", " + std::to_string(nanoapp.unsent) + " not sent";
  return text;
}

// What went through the device: the atoms delivered, the nanoapps'
// messages, the reconnections, and the books of atoms (dropped, produced).
void AddTrafficLines(const SimOutput::Summary& summary, std::vector<std::string>* lines) {
  uint64_t delivered = 0;
  for (const auto& [id, count] : summary.atoms) delivered += count;
  lines->push_back("  atoms delivered: " + std::to_string(delivered));
  for (const auto& [id, count] : summary.atoms) {
    char row[96];
    snprintf(row, sizeof(row), "    %-7d %-14s %" PRIu64, id, AtomCatalog::Name(id).c_str(), count);
    lines->push_back(row);
  }
  lines->push_back("  messages per nanoapp (from host / to host):");
  for (const SimOutput::NanoappSummary& nanoapp : summary.nanoapps) {
    lines->push_back(NanoappText(nanoapp));
  }
  lines->push_back("  reconnections: " + std::to_string(summary.reconnections));
  const std::string reasons = CountsText(summary.droppedBy);
  lines->push_back("  atoms dropped: " + std::to_string(summary.droppedAtoms) +
                   (reasons.empty() ? "" : " (" + reasons + ")"));
  const bool balanced = summary.producedAtoms == delivered + summary.droppedAtoms;
  lines->push_back("  atoms produced: " + std::to_string(summary.producedAtoms) + " (delivered " +
                   std::to_string(delivered) + " + dropped " +
                   std::to_string(summary.droppedAtoms) +
                   (balanced ? ": balanced)" : ": not balanced)"));
}

// The summary as readable lines.
std::vector<std::string> SummaryText(const SimOutput::Summary& summary) {
  std::vector<std::string> lines = {
      "", "summary (" + summary.transport + " transport, " + Fixed(summary.seconds, 1) + " s)"};
  AddTrafficLines(summary, &lines);
  if (summary.warmUp) {
    lines.push_back("  resources at the warm-up mark: " +
                    sim::ProcessResources::Text(*summary.warmUp));
  }
  lines.push_back("  resources at the end: " + sim::ProcessResources::Text(summary.end));
  if (summary.undelivered > 0) {
    lines.push_back("  nanoapp messages that reached no client: " +
                    std::to_string(summary.undelivered));
  }
  if (summary.faultsInjected) {
    uint64_t total = 0;
    const std::string faults = CountsText(*summary.faultsInjected, &total);
    lines.push_back("  faults injected: " + std::to_string(total) +
                    (faults.empty() ? "" : " (" + faults + ")"));
  }
  lines.push_back("  expectations: " + std::to_string(summary.expectsHeld) + " held, " +
                  std::to_string(summary.expectsFailed) + " failed");
  return lines;
}

}  // namespace

SimOutput::SimOutput(FILE* stream, bool json, bool quiet, Clock::time_point start)
    : stream_(stream), json_(json), quiet_(quiet), start_(start) {}

double SimOutput::Seconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void SimOutput::Line(const std::string& line) {
  port::MutexLock lock(&mu_);
  fputs(line.c_str(), stream_);
  fputc('\n', stream_);
  fflush(stream_);
}

void SimOutput::Atom(const ::aidl::android::frameworks::stats::VendorAtom& atom) {
  if (quiet_) return;
  const double t = Seconds();
  if (json_) {
    Line("{\"t\":" + Fixed(t, 3) + ",\"event\":\"atom\"," + AtomCatalog::JsonFields(atom) + "}");
  } else {
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[%8.3fs] ", t);
    Line(stamp + AtomCatalog::Text(atom));
  }
}

void SimOutput::StepStarted(const sim::Step& step) {
  if (quiet_) return;
  const double t = Seconds();
  if (json_) {
    Line("{\"t\":" + Fixed(t, 3) + ",\"event\":\"step\",\"line\":" + std::to_string(step.line) +
         ",\"step\":" + AtomCatalog::JsonString(step.source) + "}");
  } else {
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[%8.3fs] ", t);
    Line(stamp + std::string("> ") + step.source);
  }
}

void SimOutput::ExpectResult(const sim::Step& step, const std::string& pass, bool held,
                             const std::string& detail) {
  if (quiet_ && held) return;
  const double t = Seconds();
  if (json_) {
    std::string line = "{\"t\":" + Fixed(t, 3) + ",\"event\":\"expect\",\"line\":" +
                       std::to_string(step.line) + ",\"step\":" +
                       AtomCatalog::JsonString(step.source) +
                       ",\"held\":" + (held ? "true" : "false");
    if (!pass.empty()) line += ",\"pass\":" + AtomCatalog::JsonString(pass);
    if (!detail.empty()) line += ",\"detail\":" + AtomCatalog::JsonString(detail);
    Line(line + "}");
  } else {
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[%8.3fs] ", t);
    if (held) {
      Line(stamp + std::string("  ok: ") + step.source + (detail.empty() ? "" : " (" + detail + ")"));
    } else {
      Line(stamp + std::string("  FAILED: ") + step.source + " (" + Where(step, pass) + ": " +
           detail + ")");
    }
  }
}

void SimOutput::Note(const std::string& text) {
  const double t = Seconds();
  if (json_) {
    Line("{\"t\":" + Fixed(t, 3) + ",\"event\":\"note\",\"text\":" + AtomCatalog::JsonString(text) +
         "}");
  } else {
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[%8.3fs] ", t);
    Line(stamp + std::string("note: ") + text);
  }
}

void SimOutput::Detail(const std::string& text) {
  if (!quiet_) Note(text);
}

void SimOutput::Failure(const std::string& text) {
  const double t = Seconds();
  if (json_) {
    Line("{\"t\":" + Fixed(t, 3) + ",\"event\":\"failure\",\"text\":" +
         AtomCatalog::JsonString(text) + "}");
  } else {
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "[%8.3fs] ", t);
    Line(stamp + std::string("  FAILED: ") + text);
  }
}

void SimOutput::Print(const Summary& summary) {
  if (json_) {
    Line(SummaryJson(summary, Seconds()));
    return;
  }
  for (const std::string& line : SummaryText(summary)) Line(line);
}

}  // namespace simdevice
}  // namespace kova
