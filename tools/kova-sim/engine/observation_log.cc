/*
 * Records what the device saw and settles expectations against it. The Add methods append an entry
 * and wake waiting checks; Check() rescans the unclaimed entries until its quantity is decided or
 * its window ends. On success it moves the matches it used to a short memory of claimed ones, and
 * StepStarting() moves leftovers to a second one. Both memories serve only to word failures. One
 * mutex guards all of this state, and the private helpers that touch it expect it to be held.
 */
#include "tools/kova-sim/engine/observation_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "sim/fake_stats_service.h"
#include "tools/kova-sim/engine/atom_catalog.h"

namespace kova {
namespace engine {

using ::aidl::android::frameworks::stats::VendorAtom;
using ::aidl::android::frameworks::stats::VendorAtomValue;

namespace {

// Whether one value equals the literal of a field test. Integers must be
// equal; floats may differ by a thousandth of the expected value (at least
// 0.001), as printed values are rounded; nan matches NaN.
bool ValueMatches(const VendorAtomValue& value, const std::string& literal) {
  // Both words become numbers, so "true" matches an integer 1 as well as a true boolean, and "1"
  // matches a true boolean too.
  const bool is_true = literal == "true";
  const bool is_false = literal == "false";
  const double expected =
      (is_true || is_false) ? (is_true ? 1.0 : 0.0) : strtod(literal.c_str(), nullptr);
  switch (value.getTag()) {
    case VendorAtomValue::intValue:
      return !std::isnan(expected) &&
             static_cast<double>(value.get<VendorAtomValue::intValue>()) == expected;
    case VendorAtomValue::longValue:
      return !std::isnan(expected) &&
             static_cast<double>(value.get<VendorAtomValue::longValue>()) == expected;
    case VendorAtomValue::boolValue:
      return !std::isnan(expected) &&
             (value.get<VendorAtomValue::boolValue>() ? 1.0 : 0.0) == expected;
    case VendorAtomValue::floatValue: {
      const double actual = value.get<VendorAtomValue::floatValue>();
      // NaN equals nothing, itself included, so it needs its own test.
      if (std::isnan(expected) || std::isnan(actual))
        return std::isnan(expected) && std::isnan(actual);
      // An infinite expected value would make the tolerance below infinite, and each finite value
      // would then pass.
      if (std::isinf(expected) || std::isinf(actual)) return actual == expected;
      // For an expected 400 the tolerance is 0.4, so 400.3 passes; for 0.5 the floor of 0.001
      // applies, so 0.502 fails.
      return std::fabs(actual - expected) <= std::fmax(0.001, std::fabs(expected) * 0.001);
    }
    // Values of other kinds match no literal.
    default:
      return false;
  }
}

// The value tests of `expect` that `atom` fails, as "FIELD=ACTUAL (expected
// LITERAL)".
std::vector<std::string> Differences(const Expectation& expect, const VendorAtom& atom) {
  // Uses the same tests as Matches(), so for an atom of the expected ID the list is empty exactly
  // when Matches() is true. Keep the two in step: ClosestAtoms() relies on it.
  std::vector<std::string> differences;
  for (const FieldMatch& field : expect.fields) {
    if (field.index >= atom.values.size()) {
      differences.push_back(field.name + " missing (expected " + field.literal + ")");
    } else if (!ValueMatches(atom.values[field.index], field.literal)) {
      differences.push_back(field.name + "=" + AtomCatalog::ValueText(atom.values[field.index]) +
                            " (expected " + field.literal + ")");
    }
  }
  return differences;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// "3 unclaimed drop atoms", "1 unclaimed atom 123" ("no ..." for none).
std::string UnclaimedAtoms(int32_t id, size_t count) {
  const std::string name = AtomCatalog::Name(id);
  const std::string atoms = count <= 1 ? "atom" : "atoms";
  return (count == 0 ? std::string("no") : std::to_string(count)) + " unclaimed " +
         (name.empty() ? atoms + " " + std::to_string(id) : name + " " + atoms);
}

}  // namespace

// An atom with too few values fails instead of being read past its end; with no field tests, the
// ID alone decides.
bool ObservationLog::Matches(const Expectation& expect, const VendorAtom& atom) {
  if (atom.atomId != expect.atomId) return false;
  for (const FieldMatch& field : expect.fields) {
    if (field.index >= atom.values.size()) return false;
    if (!ValueMatches(atom.values[field.index], field.literal)) return false;
  }
  return true;
}

bool ObservationLog::MatchesEntry(const Expectation& expect, const Entry& entry) {
  if (entry.subject != expect.subject) return false;
  switch (expect.subject) {
    case Expectation::Subject::kAtom:
      return Matches(expect, entry.atom);
    case Expectation::Subject::kHostMessage:
      return entry.nanoapp == expect.nanoapp && entry.messageType == expect.messageType;
    // These entries carry no data beyond their subject, which was compared above.
    case Expectation::Subject::kConnection:
    case Expectation::Subject::kDropped:
    case Expectation::Subject::kRefused:
      return true;
  }
  return false;
}

void ObservationLog::Add(Entry entry) {
  entries_.push_back(std::move(entry));
  // Wakes every waiter, as several checks may wait for different things and one signal could reach
  // a check that this entry does not satisfy.
  added_.SignalAll();
}

void ObservationLog::AddAtom(const VendorAtom& atom) {
  // Filled before the lock is taken, so copying the atom does not hold up other threads.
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

void ObservationLog::AddRefused() {
  Entry entry;
  entry.subject = Expectation::Subject::kRefused;
  port::MutexLock lock(&mu_);
  Add(std::move(entry));
}

void ObservationLog::StepStarting(const Step& step) {
  // A run of expect lines shares its entries: for send, expect, expect, send, only the second send
  // sets anything aside, because after_expect_ stays true between the two expects.
  const bool expects = step.kind == Step::Kind::kExpect || step.kind == Step::Kind::kCheck;
  std::vector<Entry> set_aside;
  {
    port::MutexLock lock(&mu_);
    if (!expects && after_expect_) {
      set_aside.swap(entries_);
      for (Entry& entry : set_aside) {
        // Only the pointer is kept, and EarlierMatches() reads the step's line and source through
        // it, so the step must outlive its entries here.
        entry.setAsideBy = &step;
        earlier_.push_back(std::move(entry));
        if (earlier_.size() > kClaimedKept) earlier_.pop_front();
      }
    }
    after_expect_ = expects;
  }
  // Their storage is freed here, outside the lock.
}

void ObservationLog::Forget() {
  // Swapped with empty containers rather than cleared, because clear() keeps a vector's capacity.
  // after_expect_ stays as it is.
  std::vector<Entry> entries;
  std::deque<Entry> earlier;
  std::deque<Entry> claimed;
  {
    port::MutexLock lock(&mu_);
    entries.swap(entries_);
    earlier.swap(earlier_);
    claimed.swap(claimed_);
  }
  // Their storage is freed here, outside the lock.
}

size_t ObservationLog::size() const {
  port::MutexLock lock(&mu_);
  return entries_.size();
}

size_t ObservationLog::RecordBytes() const {
  port::MutexLock lock(&mu_);
  // The vector is counted as one block, spare capacity included; with no capacity there is no
  // block to measure.
  size_t bytes = entries_.capacity() > 0 ? sim::FakeStatsService::BlockBytes(entries_.data()) : 0;
  // A deque's blocks hold several entries each; counted by their entries.
  bytes += (claimed_.size() + earlier_.size()) * sizeof(Entry);
  for (const Entry& entry : entries_) bytes += sim::FakeStatsService::HeapBytes(entry.atom);
  for (const Entry& entry : earlier_) bytes += sim::FakeStatsService::HeapBytes(entry.atom);
  for (const Entry& entry : claimed_) bytes += sim::FakeStatsService::HeapBytes(entry.atom);
  return bytes;
}

// The indexes hold only until entries_ changes, so they must be used before mu_ is released;
// Check() scans again after each wait.
std::vector<size_t> ObservationLog::Unclaimed(const Expectation& expect) const {
  std::vector<size_t> found;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (MatchesEntry(expect, entries_[i])) found.push_back(i);
  }
  return found;
}

void ObservationLog::Claim(const std::vector<size_t>& found, int line) {
  std::vector<Entry> kept;
  // `found` must hold distinct, valid indexes, or this subtraction would wrap around.
  kept.reserve(entries_.size() - found.size());
  size_t next = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    // One pass suffices because `found` ascends: with entries A B C D and found {1, 3}, B and D
    // are claimed while A and C are kept in order.
    if (next < found.size() && found[next] == i) {
      ++next;
      claimed_.push_back(std::move(entries_[i]));
      claimed_.back().claimedBy = line;
      if (claimed_.size() > kClaimedKept) claimed_.pop_front();
    } else {
      kept.push_back(std::move(entries_[i]));
    }
  }
  entries_.swap(kept);
}

std::string ObservationLog::ClosestAtoms(const Expectation& expect) const {
  std::map<size_t, std::vector<std::string>> by_differences;  // the fewest first
  size_t of_id = 0;
  for (const Entry& entry : entries_) {
    if (entry.subject != Expectation::Subject::kAtom || entry.atom.atomId != expect.atomId) {
      continue;
    }
    ++of_id;
    const std::vector<std::string> differences = Differences(expect, entry.atom);
    // An atom without differences is itself a match, which happens when some matched but fewer
    // than wanted. It counts in of_id but is not listed as close.
    if (!differences.empty()) {
      by_differences[differences.size()].push_back("{" + Joined(differences, ", ") + "}");
    }
  }
  if (of_id == 0) return "; " + UnclaimedAtoms(expect.atomId, 0) + " arrived";
  // Every unclaimed atom of this ID matched; there were just too few, which the "saw N matching"
  // text already tells.
  if (by_differences.empty()) return "";
  const auto& [count, closest] = *by_differences.begin();
  // With five atoms tied for the fewest differences, three are shown and the text ends in " and 2
  // more".
  std::vector<std::string> shown(
      closest.begin(),
      closest.begin() + static_cast<std::ptrdiff_t>(std::min(closest.size(), kClosestShown)));
  std::string text = "; closest of " + UnclaimedAtoms(expect.atomId, of_id) + " (" +
                     std::to_string(count) +
                     (count == 1 ? " value differs): " : " values differ): ") + Joined(shown, ", ");
  if (closest.size() > shown.size()) {
    text += " and " + std::to_string(closest.size() - shown.size()) + " more";
  }
  return text;
}

std::string ObservationLog::ClaimedMatches(const Expectation& expect) const {
  // Keyed by line, so the claims are listed in line order, not in the order they were made.
  std::map<int, size_t> by_line;
  for (const Entry& entry : claimed_) {
    if (MatchesEntry(expect, entry)) ++by_line[entry.claimedBy];
  }
  if (by_line.empty()) return "";
  std::vector<std::string> parts;
  for (const auto& [line, count] : by_line) {
    parts.push_back(std::to_string(count) + " by line " + std::to_string(line));
  }
  return "; matches already claimed by earlier expect lines: " + Joined(parts, ", ");
}

std::string ObservationLog::EarlierMatches(const Expectation& expect) const {
  std::vector<std::pair<const Step*, size_t>> by_step;  // in the order set aside
  for (const Entry& entry : earlier_) {
    if (!MatchesEntry(expect, entry)) continue;
    // Comparing with the last group is enough, since StepStarting() appends all leftovers of one
    // step together, under one lock.
    if (by_step.empty() || by_step.back().first != entry.setAsideBy) {
      by_step.emplace_back(entry.setAsideBy, 0);
    }
    ++by_step.back().second;
  }
  if (by_step.empty()) return "";
  std::vector<std::string> parts;
  for (const auto& [step, count] : by_step) {
    parts.push_back(std::to_string(count) + " before line " + std::to_string(step->line) + " (" +
                    step->source + ")");
  }
  return "; earlier matches, set aside when a step after expect lines began: " +
         Joined(parts, ", ");
}

std::string ObservationLog::FailureDetail(const Expectation& expect, size_t found) const {
  // A "no" that saw a match, or an "exactly 2" that saw 3, needs only the count; the hints below
  // explain matches that are lacking.
  std::string detail = "saw " + std::to_string(found) + " matching";
  // Fewer than wanted: what came closest, and what others took.
  if (expect.quantity == Expectation::Quantity::kNone || found >= expect.count) return detail;
  if (expect.subject == Expectation::Subject::kAtom) detail += ClosestAtoms(expect);
  return detail + EarlierMatches(expect) + ClaimedMatches(expect);
}

ObservationLog::Result ObservationLog::Check(const Expectation& expect, int line) {
  // Fixed once, so being woken by entries that do not match does not lengthen the window.
  const auto deadline = Clock::now() + expect.window;
  Result result;
  port::MutexLock lock(&mu_);
  std::vector<size_t> found;
  for (;;) {
    found = Unclaimed(expect);
    // "Exactly" has no early exit here, because a further match could still arrive and make the
    // count wrong.
    if (expect.quantity == Expectation::Quantity::kAtLeast && found.size() >= expect.count) break;
    if (expect.quantity == Expectation::Quantity::kNone && !found.empty()) break;
    // A wait that returns false before the deadline just loops. At the deadline the scan is
    // repeated, as an entry may have been added before this thread got mu_ back.
    if (!added_.WaitUntil(&mu_, deadline) && Clock::now() >= deadline) {
      found = Unclaimed(expect);
      break;
    }
  }
  // Set before the list is cut below, so it reports all matches, not just those claimed.
  result.matches = found.size();
  switch (expect.quantity) {
    case Expectation::Quantity::kAtLeast:
      result.held = found.size() >= expect.count;
      // Leaves the surplus for later expectations: with 3 found and 2 wanted, the third stays
      // unclaimed.
      if (result.held) found.resize(expect.count);
      break;
    case Expectation::Quantity::kNone:
      result.held = found.empty();
      break;
    case Expectation::Quantity::kExactly:
      result.held = found.size() == expect.count;
      break;
  }
  // A failed expectation claims nothing, so its matches stay available to the next expect lines. A
  // "no" that held has an empty list, so Claim() removes nothing.
  if (result.held) {
    // Claimed entries can satisfy nothing else; `found` is in ascending order.
    Claim(found, line);
  } else {
    result.detail = FailureDetail(expect, found.size());
  }
  return result;
}

}  // namespace engine
}  // namespace kova
