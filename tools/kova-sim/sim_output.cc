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
    std::string line = "{\"t\":" + Fixed(Seconds(), 3) + ",\"event\":\"summary\",\"transport\":" +
                       AtomCatalog::JsonString(summary.transport) +
                       ",\"seconds\":" + Fixed(summary.seconds, 3) + ",\"atoms\":{";
    bool first = true;
    for (const auto& [id, count] : summary.atoms) {
      if (!first) line += ",";
      first = false;
      line += "\"" + std::to_string(id) + "\":" + std::to_string(count);
    }
    line += "},\"nanoapps\":{";
    first = true;
    for (const NanoappSummary& nanoapp : summary.nanoapps) {
      if (!first) line += ",";
      first = false;
      line += AtomCatalog::JsonString(nanoapp.name) + ":{\"from_host\":{";
      bool first_message = true;
      for (const auto& [name, count] : nanoapp.fromHost) {
        if (!first_message) line += ",";
        first_message = false;
        line += AtomCatalog::JsonString(name) + ":" + std::to_string(count);
      }
      line += "},\"to_host\":" + std::to_string(nanoapp.toHost) +
              ",\"withheld\":" + std::to_string(nanoapp.withheld) +
              ",\"unsent\":" + std::to_string(nanoapp.unsent) + "}";
    }
    line += "},\"reconnections\":" + std::to_string(summary.reconnections) +
            ",\"atoms_produced\":" + std::to_string(summary.producedAtoms) +
            ",\"atoms_dropped\":" + std::to_string(summary.droppedAtoms) + ",\"dropped_by\":{";
    first = true;
    for (const auto& [reason, count] : summary.droppedBy) {
      if (!first) line += ",";
      first = false;
      line += AtomCatalog::JsonString(reason) + ":" + std::to_string(count);
    }
    line += "},\"messages_undelivered\":" + std::to_string(summary.undelivered) +
            ",\"resources\":{";
    if (summary.warmUp) line += "\"warm_up\":" + ResourcesJson(*summary.warmUp) + ",";
    line += "\"end\":" + ResourcesJson(summary.end) + "}";
    if (summary.faultsInjected) {
      line += ",\"faults_injected\":{";
      first = true;
      for (const auto& [call, count] : *summary.faultsInjected) {
        if (!first) line += ",";
        first = false;
        line += AtomCatalog::JsonString(call) + ":" + std::to_string(count);
      }
      line += "}";
    }
    line += ",\"expects_held\":" + std::to_string(summary.expectsHeld) +
            ",\"expects_failed\":" + std::to_string(summary.expectsFailed) + "}";
    Line(line);
    return;
  }
  uint64_t total_atoms = 0;
  for (const auto& [id, count] : summary.atoms) total_atoms += count;
  Line("");
  Line("summary (" + summary.transport + " transport, " + Fixed(summary.seconds, 1) + " s)");
  Line("  atoms delivered: " + std::to_string(total_atoms));
  for (const auto& [id, count] : summary.atoms) {
    char row[96];
    snprintf(row, sizeof(row), "    %-7d %-14s %" PRIu64, id, AtomCatalog::Name(id).c_str(), count);
    Line(row);
  }
  Line("  messages per nanoapp (from host / to host):");
  for (const NanoappSummary& nanoapp : summary.nanoapps) {
    uint64_t from_host = 0;
    std::string detail;
    for (const auto& [name, count] : nanoapp.fromHost) {
      from_host += count;
      detail += (detail.empty() ? "" : ", ") + name + " " + std::to_string(count);
    }
    char row[160];
    snprintf(row, sizeof(row), "    %-18s %4" PRIu64 " / %" PRIu64, nanoapp.name.c_str(), from_host,
             nanoapp.toHost);
    std::string text = row;
    if (!detail.empty()) text += "  (from host: " + detail + ")";
    if (nanoapp.withheld > 0) text += ", " + std::to_string(nanoapp.withheld) + " withheld";
    if (nanoapp.unsent > 0) text += ", " + std::to_string(nanoapp.unsent) + " not sent";
    Line(text);
  }
  Line("  reconnections: " + std::to_string(summary.reconnections));
  std::string reasons;
  for (const auto& [reason, count] : summary.droppedBy) {
    reasons += (reasons.empty() ? "" : ", ") + reason + " " + std::to_string(count);
  }
  Line("  atoms dropped: " + std::to_string(summary.droppedAtoms) +
       (reasons.empty() ? "" : " (" + reasons + ")"));
  Line("  atoms produced: " + std::to_string(summary.producedAtoms) + " (delivered " +
       std::to_string(total_atoms) + " + dropped " + std::to_string(summary.droppedAtoms) +
       (summary.producedAtoms == total_atoms + summary.droppedAtoms ? ": balanced)" : ": not balanced)"));
  if (summary.warmUp) {
    Line("  resources at the warm-up mark: " + sim::ProcessResources::Text(*summary.warmUp));
  }
  Line("  resources at the end: " + sim::ProcessResources::Text(summary.end));
  if (summary.undelivered > 0) {
    Line("  nanoapp messages that reached no client: " + std::to_string(summary.undelivered));
  }
  if (summary.faultsInjected) {
    std::string faults;
    uint64_t total = 0;
    for (const auto& [call, count] : *summary.faultsInjected) {
      faults += (faults.empty() ? "" : ", ") + call + " " + std::to_string(count);
      total += count;
    }
    Line("  faults injected: " + std::to_string(total) + (faults.empty() ? "" : " (" + faults + ")"));
  }
  Line("  expectations: " + std::to_string(summary.expectsHeld) + " held, " +
       std::to_string(summary.expectsFailed) + " failed");
}

}  // namespace simdevice
}  // namespace kova
