#include "tools/kova-sim/engine/observation_log.h"

#include <cmath>
#include <cstdlib>

namespace kova {
namespace sim {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;

namespace {

// Whether one value equals the literal of a field test. Integers must be
// equal; floats may differ by a thousandth of the expected value (at least
// 0.001), as printed values are rounded; nan matches NaN.
bool ValueMatches(const VendorAtomValue& value, const std::string& literal) {
  const bool is_true = literal == "true";
  const bool is_false = literal == "false";
  const double expected = (is_true || is_false) ? (is_true ? 1.0 : 0.0) : strtod(literal.c_str(), nullptr);
  switch (value.getTag()) {
    case VendorAtomValue::intValue:
      return !std::isnan(expected) &&
             static_cast<double>(value.get<VendorAtomValue::intValue>()) == expected;
    case VendorAtomValue::longValue:
      return !std::isnan(expected) &&
             static_cast<double>(value.get<VendorAtomValue::longValue>()) == expected;
    case VendorAtomValue::boolValue:
      return !std::isnan(expected) && (value.get<VendorAtomValue::boolValue>() ? 1.0 : 0.0) == expected;
    case VendorAtomValue::floatValue: {
      const double actual = value.get<VendorAtomValue::floatValue>();
      if (std::isnan(expected) || std::isnan(actual)) return std::isnan(expected) && std::isnan(actual);
      if (std::isinf(expected) || std::isinf(actual)) return actual == expected;
      return std::fabs(actual - expected) <= std::fmax(0.001, std::fabs(expected) * 0.001);
    }
    default:
      return false;
  }
}

}  // namespace

bool ObservationLog::Matches(const Expectation& expect, const VendorAtom& atom) {
  if (atom.atomId != expect.atomId) return false;
  for (const FieldMatch& field : expect.fields) {
    if (field.index >= atom.values.size()) return false;
    if (!ValueMatches(atom.values[field.index], field.literal)) return false;
  }
  return true;
}

bool ObservationLog::MatchesEntry(const Expectation& expect, const Entry& entry) const {
  if (entry.subject != expect.subject) return false;
  switch (expect.subject) {
    case Expectation::Subject::kAtom:
      return Matches(expect, entry.atom);
    case Expectation::Subject::kHostMessage:
      return entry.nanoapp == expect.nanoapp && entry.messageType == expect.messageType;
    case Expectation::Subject::kConnection:
    case Expectation::Subject::kDropped:
      return true;
  }
  return false;
}

void ObservationLog::Add(Entry entry) {
  entries_.push_back(std::move(entry));
  added_.SignalAll();
}

void ObservationLog::AddAtom(const VendorAtom& atom) {
  Entry entry;
  entry.subject = Expectation::Subject::kAtom;
  entry.atom = atom;
  port::MutexLock lock(&mu_);
  Add(std::move(entry));
}

void ObservationLog::AddHostMessage(const std::string& nanoapp, uint32_t messageType) {
  Entry entry;
  entry.subject = Expectation::Subject::kHostMessage;
  entry.nanoapp = nanoapp;
  entry.messageType = messageType;
  port::MutexLock lock(&mu_);
  Add(std::move(entry));
}

void ObservationLog::AddConnection() {
  Entry entry;
  entry.subject = Expectation::Subject::kConnection;
  port::MutexLock lock(&mu_);
  Add(std::move(entry));
}

void ObservationLog::AddDropped() {
  Entry entry;
  entry.subject = Expectation::Subject::kDropped;
  port::MutexLock lock(&mu_);
  Add(std::move(entry));
}

void ObservationLog::Forget() {
  port::MutexLock lock(&mu_);
  std::vector<Entry>().swap(entries_);
}

size_t ObservationLog::size() const {
  port::MutexLock lock(&mu_);
  return entries_.size();
}

std::vector<size_t> ObservationLog::Unclaimed(const Expectation& expect) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (MatchesEntry(expect, entries_[i])) found.push_back(i);
  }
  return found;
}

ObservationLog::Result ObservationLog::Check(const Expectation& expect) {
  const auto deadline = Clock::now() + expect.window;
  Result result;
  port::MutexLock lock(&mu_);
  std::vector<size_t> found;
  for (;;) {
    found = Unclaimed(expect);
    if (expect.quantity == Expectation::Quantity::kAtLeast && found.size() >= expect.count) break;
    if (expect.quantity == Expectation::Quantity::kNone && !found.empty()) break;
    if (!added_.WaitUntil(&mu_, deadline) && Clock::now() >= deadline) {
      found = Unclaimed(expect);
      break;
    }
  }
  result.matches = found.size();
  switch (expect.quantity) {
    case Expectation::Quantity::kAtLeast:
      result.held = found.size() >= expect.count;
      if (result.held) found.resize(expect.count);
      break;
    case Expectation::Quantity::kNone:
      result.held = found.empty();
      break;
    case Expectation::Quantity::kExactly:
      result.held = found.size() == expect.count;
      break;
  }
  if (result.held) {
    // Claimed entries can satisfy nothing else; `found` is in ascending order.
    std::vector<Entry> kept;
    kept.reserve(entries_.size() - found.size());
    size_t next = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (next < found.size() && found[next] == i) {
        ++next;
      } else {
        kept.push_back(std::move(entries_[i]));
      }
    }
    entries_.swap(kept);
  } else {
    result.detail = "saw " + std::to_string(found.size()) + " matching";
  }
  return result;
}

}  // namespace sim
}  // namespace kova
