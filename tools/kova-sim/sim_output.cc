/*
 * Turns the events of a simulated run into lines, each either a JSON event or time-stamped text.
 * The public methods build the line before taking the lock, then pass it to Line(), or to
 * NoteText() for a note as text; these hold mu_ while they check the closed, failed and stopped
 * states and call Write(). Text of refusals and errors goes through ErrorText() instead, which
 * shares the lock but none of those states. The helpers in the unnamed namespace keep no state and
 * shape atoms, refusals and the summary for the two formats.
 */
#include "tools/kova-sim/sim_output.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/text/errno_text.h"
#include "sim/text/escaped_text.h"
#include "tools/kova-sim/engine/atom_catalog.h"
#include "tools/kova-sim/json_text.h"
#include "tools/kova-sim/scenario_plan.h"

namespace kova {
namespace simdevice {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;
using engine::AtomCatalog;

namespace {

std::string Fixed(double value, int decimals) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
  return buffer;
}

using text::ErrnoText;

std::string Where(const engine::Step& step, const std::string& pass) {
  return step.file + ":" + std::to_string(step.line) + (pass.empty() ? "" : ", " + pass);
}

// An event: {"t":..., "event":NAME}, to which the caller adds its fields.
Json Event(std::optional<double> seconds, const char* name) {
  Json event = Json::object();
  // Without a time the field is left out, not set to null or 0.
  if (seconds) event["t"] = JsonSeconds(*seconds);
  event["event"] = name;
  return event;
}

// A value as JSON: numbers and bools as such (a float by its shortest text,
// so 0.1f is 0.1), non-finite floats as the strings "nan", "inf", "-inf",
// anything else as its text.
Json ValueJson(const VendorAtomValue& value) {
  switch (value.getTag()) {
    case VendorAtomValue::intValue:
      return value.get<VendorAtomValue::intValue>();
    case VendorAtomValue::longValue:
      return value.get<VendorAtomValue::longValue>();
    case VendorAtomValue::boolValue:
      return value.get<VendorAtomValue::boolValue>();
    case VendorAtomValue::floatValue: {
      // Widening 0.1f straight to double would print 0.10000000149011612; reading the short text
      // back as a double gives 0.1.
      const std::string text = AtomCatalog::ValueText(value);
      // Must come before strtod, which accepts "nan" and "inf" and would return values JSON has no
      // number for.
      if (!std::isfinite(value.get<VendorAtomValue::floatValue>())) return text;
      return std::strtod(text.c_str(), nullptr);
    }
    default:
      return AtomCatalog::ValueText(value);
  }
}

// {"atom_id":100031,"name":"drop","values":{"confidence":50,...}} into `event`.
void AddAtom(const VendorAtom& atom, Json* event) {
  (*event)["atom_id"] = atom.atomId;
  (*event)["name"] = AtomCatalog::Name(atom.atomId);
  Json values = Json::object();
  // A value is named by its position alone, so the order of `values` must match the catalog's
  // field order.
  for (size_t i = 0; i < atom.values.size(); ++i) {
    values[AtomCatalog::FieldName(atom.atomId, i)] = ValueJson(atom.values[i]);
  }
  (*event)["values"] = std::move(values);
}

Json ResourcesJson(const engine::ProcessResources::Figures& figures) {
  Json json = Json::object();
  json["threads"] = figures.threads;
  json["descriptors"] = figures.descriptors;
  json["resident_kib"] = figures.rssKiB;
  json["heap_kib"] = figures.heapKiB;
  return json;
}

template <class Key>
Json CountsJson(const std::map<Key, uint64_t>& counts) {
  Json json = Json::object();
  for (const auto& [key, count] : counts) {
    // JSON keys are strings, so the atom ID 100031 becomes "100031". The choice is made at compile
    // time because std::to_string takes no std::string.
    if constexpr (std::is_same_v<Key, std::string>) {
      json[key] = count;
    } else {
      json[std::to_string(key)] = count;
    }
  }
  return json;
}

Json NanoappsJson(const std::vector<SimOutput::NanoappSummary>& nanoapps) {
  Json json = Json::object();
  // Rows are keyed by name: of two nanoapps with the same name, the later replaces the earlier.
  for (const SimOutput::NanoappSummary& nanoapp : nanoapps) {
    Json row = Json::object();
    row["from_host"] = CountsJson(nanoapp.fromHost);
    row["to_host"] = nanoapp.toHost;
    row["withheld"] = nanoapp.withheld;
    row["unsent"] = nanoapp.unsent;
    json[nanoapp.name] = std::move(row);
  }
  return json;
}

// A name as a JSON field name: "queue full" as "queue_full".
std::string FieldName(std::string name) {
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

// The summary as one JSON event, printed at `seconds`.
Json SummaryJson(const SimOutput::Summary& summary, std::optional<double> seconds) {
  Json json = Event(seconds, "summary");
  json["transport"] = summary.transport;
  json["seconds"] = JsonSeconds(summary.seconds);
  json["atoms"] = CountsJson(summary.atoms);
  json["nanoapps"] = NanoappsJson(summary.nanoapps);
  json["reconnections"] = summary.reconnections;
  json["atoms_produced"] = summary.producedAtoms;
  json["atoms_refused_by_the_service"] = summary.refusedAtoms;
  json["atoms_lost_with_the_service"] = summary.lostAtoms;
  json["atoms_dropped"] = summary.droppedAtoms;
  Json dropped_by = Json::object();
  for (const auto& [reason, count] : summary.droppedBy) dropped_by[FieldName(reason)] = count;
  json["dropped_by"] = std::move(dropped_by);
  json["messages_undelivered"] = summary.undelivered;
  if (summary.capture) {
    Json capture = Json::object();
    capture["file"] = summary.capture->file;
    capture["lines"] = summary.capture->lines;
    // Derived from `error`, so "complete" is false exactly when an "error" field follows.
    capture["complete"] = summary.capture->error.empty();
    if (!summary.capture->error.empty()) capture["error"] = summary.capture->error;
    json["capture"] = std::move(capture);
  }
  Json resources = Json::object();
  if (summary.warmUp) resources["warm_up"] = ResourcesJson(*summary.warmUp);
  resources["end"] = ResourcesJson(summary.end);
  json["resources"] = std::move(resources);
  // An empty map still prints, as {}: faults were set up but none was injected. Without a map the
  // field is absent.
  if (summary.faultsInjected) json["faults_injected"] = CountsJson(*summary.faultsInjected);
  json["expects_held"] = summary.expectsHeld;
  json["expects_failed"] = summary.expectsFailed;
  // Written only when true; a reader takes its absence as a complete run.
  if (summary.partial) json["partial"] = true;
  return json;
}

// "NAME N, NAME N" of counts by name, and their total.
std::string CountsText(const std::map<std::string, uint64_t>& counts, uint64_t* total = nullptr) {
  std::string text;
  // The map's order sorts the names: {a: 2, b: 3} gives "a 2, b 3" and adds 5 to `*total`, which
  // the caller must have set to 0.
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
  // The row is cut at 159 characters. A name of up to 111 fits even when both counts have 20
  // digits; one over 18 only pushes the columns right.
  snprintf(row, sizeof(row), "    %-18s %4" PRIu64 " / %" PRIu64, nanoapp.name.c_str(), from_host,
           nanoapp.toHost);
  std::string text = row;
  if (!detail.empty()) text += "  (from host: " + detail + ")";
  if (nanoapp.withheld > 0) text += ", " + std::to_string(nanoapp.withheld) + " withheld";
  if (nanoapp.unsent > 0) text += ", " + std::to_string(nanoapp.unsent) + " not sent";
  return text;
}

// What went through the device: the atoms delivered, the nanoapps'
// messages, the reconnections, and the books of atoms (what the stats
// service refused or lost, what the library dropped, what it produced).
void AddTrafficLines(const SimOutput::Summary& summary, std::vector<std::string>* lines) {
  // Summed from the same counts as the rows below, so the balance at the end is checked against
  // what is printed.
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
  // The stats service's own record, shown when it has one.
  std::string service_terms;
  // Each nonzero count gets a line of its own and a term in the "atoms produced" line; zero counts
  // appear in neither.
  if (summary.refusedAtoms > 0) {
    lines->push_back("  atoms refused by the stats service: " +
                     std::to_string(summary.refusedAtoms));
    service_terms += " + refused " + std::to_string(summary.refusedAtoms);
  }
  if (summary.lostAtoms > 0) {
    lines->push_back("  atoms lost with the stats service (queued when it died): " +
                     std::to_string(summary.lostAtoms));
    service_terms += " + lost " + std::to_string(summary.lostAtoms);
  }
  const std::string reasons = CountsText(summary.droppedBy);
  lines->push_back("  atoms dropped: " + std::to_string(summary.droppedAtoms) +
                   (reasons.empty() ? "" : " (" + reasons + ")"));
  // With 10 produced, 7 delivered, 1 refused, 0 lost and 2 dropped, 7 + 1 + 0 + 2 = 10 and the
  // line reads "10 (delivered 7 + refused 1 + dropped 2: balanced)". The result is only printed;
  // nothing here acts on it.
  const bool balanced = summary.producedAtoms ==
                        delivered + summary.refusedAtoms + summary.lostAtoms + summary.droppedAtoms;
  lines->push_back("  atoms produced: " + std::to_string(summary.producedAtoms) + " (delivered " +
                   std::to_string(delivered) + service_terms + " + dropped " +
                   std::to_string(summary.droppedAtoms) +
                   (balanced ? ": balanced)" : ": not balanced)"));
}

// The summary as readable lines.
std::vector<std::string> SummaryText(const SimOutput::Summary& summary) {
  // The empty first entry sets the summary apart with a blank line.
  std::vector<std::string> lines = {
      "", std::string(summary.partial ? "partial summary" : "summary") + " (" + summary.transport +
              " transport, " + Fixed(summary.seconds, 1) + " s)"};
  AddTrafficLines(summary, &lines);
  if (summary.warmUp) {
    lines.push_back("  resources at the warm-up mark: " +
                    engine::ProcessResources::Text(*summary.warmUp));
  }
  lines.push_back("  resources at the end: " + engine::ProcessResources::Text(summary.end));
  // Shown only when nonzero, whereas the JSON summary has the field in every case.
  if (summary.undelivered > 0) {
    lines.push_back("  nanoapp messages that reached no client: " +
                    std::to_string(summary.undelivered));
  }
  if (summary.capture) {
    const SimOutput::CaptureSummary& capture = *summary.capture;
    lines.push_back("  capture: " + std::string(capture.error.empty() ? "" : "incomplete, ") +
                    std::to_string(capture.lines) + " lines in " + capture.file +
                    (capture.error.empty() ? "" : " (" + capture.error + ")"));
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

// A refusal of the scenario parser, "FILE:LINE: reason" or "FILE: reason",
// taken apart for `file`.
Json RefusalJson(const std::string& file, const std::string& refusal) {
  Json json = Event(std::nullopt, "refusal");
  json["file"] = file;
  std::string rest = refusal;
  if (refusal.compare(0, file.size() + 1, file + ":") == 0) rest = refusal.substr(file.size() + 1);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // Nine digits at most keep the number within an int for atoi. A longer number is not taken as a
  // line and stays in the reason.
  if (digits > 0 && digits <= 9 && rest.compare(digits, 2, ": ") == 0) {
    json["line"] = std::atoi(rest.substr(0, digits).c_str());
    rest = rest.substr(digits + 2);
  } else if (rest.compare(0, 1, " ") == 0) {
    rest = rest.substr(1);
  }
  json["reason"] = rest;
  return json;
}

}  // namespace

// Close() closes `stream` but leaves `errors` open, so ErrorText() still works afterwards.
SimOutput::SimOutput(FILE* stream, FILE* errors, bool json, bool quiet)
    : stream_(stream), errors_(errors), json_(json), quiet_(quiet) {}

void SimOutput::Begin(Clock::time_point start) { start_ = start; }

// Line() and NoteText() read the callback without holding mu_, so it has to be set before other
// threads print.
void SimOutput::OnWriteFailure(std::function<void()> write_failed) {
  write_failed_ = std::move(write_failed);
}

std::optional<double> SimOutput::Seconds() const {
  if (!start_) return std::nullopt;
  // The clock is steady, so setting the system time during a run does not shift the stamps.
  return std::chrono::duration<double>(Clock::now() - *start_).count();
}

std::string SimOutput::Stamp() const {
  const std::optional<double> seconds = Seconds();
  if (!seconds) return "";
  char stamp[32];
  // The number takes eight columns up to 9999.999; from 10000 seconds on, lines start one column
  // further right.
  snprintf(stamp, sizeof(stamp), "[%8.3fs] ", *seconds);
  return stamp;
}

void SimOutput::Line(const std::string& line, bool always, bool step) {
  bool failed_now = false;
  {
    port::MutexLock lock(&mu_);
    // Also keeps a closed stream from being written to, and keeps the failure callback from
    // running again once write_error_ is set.
    if (closed_ || !write_error_.empty() || (stopped_ && !always)) return;
    // A step's line leaves the run open, so equal notes with only steps between them still count
    // as one run. As JSON no run is ever begun and this is "".
    const std::string ended = step ? "" : EndNoteRun();
    // If the line that ends the run fails, `line` is not tried, and write_error_ keeps the first
    // reason.
    failed_now = !(ended.empty() || Write(ended)) || !Write(line);
  }
  // Called after mu_ is released, so the callback can use methods that take the lock, such as
  // writeError().
  if (failed_now && write_failed_) write_failed_();
}

void SimOutput::NoteText(const std::string& text) {
  bool failed_now = false;
  {
    port::MutexLock lock(&mu_);
    if (closed_ || !write_error_.empty() || stopped_) return;
    // The count is checked too, because an empty run has the text "" and would otherwise swallow
    // an empty note.
    if (note_run_.count > 0 && note_run_.text == text) {
      ++note_run_.count;
      return;
    }
    // The old run must end before the new one is stored, since EndNoteRun() clears note_run_.
    // Notes A, A, A, B print "note: A", then on B "note: 3 × A" with the time of the first, then
    // "note: B".
    const std::string ended = EndNoteRun();
    note_run_ = NoteRun{text, 1, Seconds()};
    const std::string line = Stamp() + "note: " + text;
    failed_now = !(ended.empty() || Write(ended)) || !Write(line);
  }
  if (failed_now && write_failed_) write_failed_();
}

std::string SimOutput::EndNoteRun() {
  NoteRun run;
  // The swap takes the run and clears it in one step, so it is over even when "" is returned
  // below.
  std::swap(run, note_run_);
  // A single note was already printed in full when it came.
  if (run.count < 2) return "";
  return Stamp() + "note: " + std::to_string(run.count) + " × " + run.text +
         (run.first ? " (the first at " + Fixed(*run.first, 3) + "s)" : "");
}

bool SimOutput::Write(const std::string& text) {
  // JSON lines come escaped already; text is escaped for the terminal.
  const std::string shown = json_ ? text : text::EscapedText(text);
  // Cleared so that an old errno is not reported as the cause; stdio may also fail without setting
  // it, and then EIO stands in.
  errno = 0;
  // Flushing each line makes a full disk or a closed pipe show at the line it hits, not at some
  // later one.
  if (fwrite(shown.data(), 1, shown.size(), stream_) == shown.size() &&
      fputc('\n', stream_) != EOF && fflush(stream_) == 0) {
    return true;
  }
  write_error_ = ErrnoText(errno != 0 ? errno : EIO);
  return false;
}

// Holds mu_ so that lines from several threads do not mix. It ignores stopped_, closed_ and
// write_error_, so errors still show after the output has ended.
void SimOutput::ErrorText(const std::string& text) {
  const std::string shown = text::EscapedText(text);
  port::MutexLock lock(&mu_);
  fwrite(shown.data(), 1, shown.size(), errors_);
  fputc('\n', errors_);
  fflush(errors_);
}

void SimOutput::Count(bool held) {
  port::MutexLock lock(&mu_);
  (held ? held_ : failed_)++;
}

void SimOutput::Atom(const VendorAtom& atom) {
  if (quiet_) return;
  if (json_) {
    Json event = Event(Seconds(), "atom");
    AddAtom(atom, &event);
    Line(JsonText(event));
  } else {
    Line(Stamp() + AtomCatalog::Text(atom));
  }
}

void SimOutput::StepStarted(const engine::Step& step) {
  if (quiet_) return;
  if (json_) {
    Json event = Event(Seconds(), "step");
    event["line"] = step.line;
    event["step"] = step.source;
    Line(JsonText(event));
  } else {
    Line(Stamp() + "> " + step.source, /*always=*/false, /*step=*/true);
  }
}

void SimOutput::ExpectResult(const engine::Step& step, const std::string& pass, bool held,
                             const std::string& detail) {
  // Counted before the quiet check, so held() includes results that are never printed.
  Count(held);
  if (quiet_ && held) return;
  if (json_) {
    Json event = Event(Seconds(), "expect");
    event["line"] = step.line;
    event["step"] = step.source;
    event["held"] = held;
    if (!pass.empty()) event["pass"] = pass;
    if (!detail.empty()) event["detail"] = detail;
    Line(JsonText(event));
  } else if (held) {
    Line(Stamp() + "  ok: " + step.source + (detail.empty() ? "" : " (" + detail + ")"));
  } else {
    // Only a failure names its place and pass: "FAILED: STEP (a.txt:12, P: DETAIL)".
    Line(Stamp() + "  FAILED: " + step.source + " (" + Where(step, pass) + ": " + detail + ")");
  }
}

void SimOutput::Note(const std::string& text) {
  // Quiet is not checked here; Detail() is the variant that checks it.
  if (json_) {
    Json event = Event(Seconds(), "note");
    event["text"] = text;
    Line(JsonText(event));
  } else {
    NoteText(text);
  }
}

void SimOutput::Detail(const std::string& text) {
  if (!quiet_) Note(text);
}

// Printed in quiet runs too. It does not go through Count(), so failed() does not include it.
void SimOutput::Failure(const std::string& text) {
  if (json_) {
    Json event = Event(Seconds(), "failure");
    event["text"] = text;
    Line(JsonText(event));
  } else {
    Line(Stamp() + "  FAILED: " + text);
  }
}

void SimOutput::Refusals(const std::string& file, const std::vector<std::string>& refusals) {
  for (const std::string& refusal : refusals) {
    if (json_) {
      Line(JsonText(RefusalJson(file, refusal)));
    } else {
      // The refusal already carries its file and line, so `file` serves only the JSON form.
      ErrorText(refusal);
    }
  }
}

void SimOutput::Error(const std::string& reason, const std::string& more) {
  if (json_) {
    Json event = Event(Seconds(), "error");
    event["reason"] = reason;
    Line(JsonText(event));
  } else {
    ErrorText("kova-sim: " + reason);
    // Its own lines, each escaped apart.
    for (size_t begin = 0; begin < more.size();) {
      // Without a further newline, find returns npos and the size is used. "a\nb" prints "a" (0 to
      // 1), then "b" (2 to 3); a final newline adds no empty line.
      const size_t end = std::min(more.find('\n', begin), more.size());
      ErrorText(more.substr(begin, end - begin));
      begin = end + 1;
    }
  }
}

void SimOutput::Plan(const engine::Scenario& scenario, engine::TransportKind transport) {
  if (json_) {
    Line(JsonText(ScenarioPlan::Event(scenario, transport)));
    return;
  }
  for (const std::string& line : ScenarioPlan::Text(scenario, transport)) Line(line);
}

void SimOutput::Stopped(const std::string& cause, const std::string& signal,
                        const std::string& text) {
  {
    port::MutexLock lock(&mu_);
    // Set before the line below is printed, so no ordinary line can follow it. The lock is
    // released in between because Line() takes it itself.
    stopped_ = true;
  }
  if (json_) {
    Json event = Event(Seconds(), "stopped");
    event["cause"] = cause;
    if (!signal.empty()) event["signal"] = signal;
    event["text"] = text;
    Line(JsonText(event), /*always=*/true);
  } else {
    // Needs `always`, as stopped_ is already true. It also prints the count of a run of notes
    // still open.
    Line(Stamp() + "stopped: " + text, /*always=*/true);
  }
}

void SimOutput::Print(const Summary& summary) {
  if (json_) {
    // The event's "t" is the time of printing; its "seconds" comes from the summary.
    Line(JsonText(SummaryJson(summary, Seconds())), /*always=*/true);
    return;
  }
  for (const std::string& line : SummaryText(summary)) Line(line, /*always=*/true);
}

bool SimOutput::Close() {
  port::MutexLock lock(&mu_);
  // A second call skips the block, as a stream must not be closed twice, and returns the same
  // result.
  if (!closed_) {
    // The last chance to print the count of an open run of notes.
    const std::string ended = EndNoteRun();
    if (!ended.empty() && write_error_.empty()) Write(ended);
    closed_ = true;
    errno = 0;
    // fclose runs even after an earlier failure, but its own error is kept only when it is the
    // first. The callback is not run here; the caller learns of it from the return value.
    if (fclose(stream_) != 0 && write_error_.empty()) {
      write_error_ = ErrnoText(errno != 0 ? errno : EIO);
    }
  }
  return write_error_.empty();
}

std::string SimOutput::writeError() const {
  port::MutexLock lock(&mu_);
  return write_error_;
}

size_t SimOutput::held() const {
  port::MutexLock lock(&mu_);
  return held_;
}

size_t SimOutput::failed() const {
  port::MutexLock lock(&mu_);
  return failed_;
}

}  // namespace simdevice
}  // namespace kova
