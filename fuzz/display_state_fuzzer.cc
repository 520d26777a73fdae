// Fuzzes what DisplayStateListener makes of the display state text: each
// input is the whole content of the state file. It is written to a memory
// file of the target's own and read with readDisplayStateFile (which reads
// the first 50 bytes and keeps at most 49 up to the first NUL), and it is
// also handed whole, NULs included, to parseDisplayState. No polling thread
// is started; nothing of the machine's is read.
//
// After each input: each call gave exactly one notification, and it names ON
// when "On" occurs in the text (for the read: within its first 49 bytes,
// before the first NUL), LP when "LP" does and "On" does not, and OFF
// otherwise and for any text shorter than 2 bytes. Nothing is logged.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clients/display_state_listener.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/log_recorder.h"

namespace {

using kova::fuzz::Bytes;
using kova::fuzz::LogRecorder;
using State = DisplayStateListener::DisplayState;

// What readDisplayStateFile keeps of the file.
constexpr size_t kKeptBytes = 49;

// The listener's reading and parsing, with every notification recorded. Only
// the target's thread calls it.
class RecordingListener : public DisplayStateListener {
 public:
  using DisplayStateListener::parseDisplayState;
  using DisplayStateListener::readDisplayStateFile;

  ~RecordingListener() override { stopDisplayStatePolling(); }

  void onDisplayStateChange(State state) override { states.push_back(state); }

  std::vector<State> states;
};

RecordingListener* listener = nullptr;
int stateFd = -1;

State Expected(const std::string& text) {
  if (text.size() < 2) return DisplayStateListener::OFF;
  if (text.find("On") != std::string::npos) return DisplayStateListener::ON;
  if (text.find("LP") != std::string::npos) return DisplayStateListener::LP;
  return DisplayStateListener::OFF;
}

// Replaces the memory file's content with `data`.
void WriteStateFile(const uint8_t* data, size_t size) {
  KOVA_FUZZ_CHECK(ftruncate(stateFd, 0) == 0);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = pwrite(stateFd, data + written, size - written, static_cast<off_t>(written));
    KOVA_FUZZ_CHECK(n > 0);
    written += static_cast<size_t>(n);
  }
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds = {
      Text("On\n"),
      Text("Off\n"),
      Text("LP\n"),
      Text(""),
      Text("O"),
      Text("on"),
      Text("lp"),
      Text("LP On"),
      Text("OnLP"),
      Text(std::string("\0On", 3)),
      Text(std::string("LP\0On", 5)),
  };
  // A token that ends at byte 48 is seen; one that reaches byte 49 is not.
  seeds.push_back(Text(std::string(47, 'x') + "On"));
  seeds.push_back(Text(std::string(48, 'x') + "On"));
  seeds.push_back(Text(std::string(48, 'x') + "LP" + std::string(30, 'y')));
  seeds.push_back(Text(std::string(4096, 'O')));
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  kova::fuzz::QuietStreamsUnlessAsked();
  LogRecorder::Install();
  kova::fuzz::WriteSeedsIfAsked("display_state", Seeds());
  stateFd = memfd_create("kova-display-state", MFD_CLOEXEC);
  KOVA_FUZZ_CHECK(stateFd >= 0);
  listener = new RecordingListener;  // kept until exit
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kova::fuzz::kMaxFrameSize) return 0;
  const std::string whole(reinterpret_cast<const char*>(data), size);

  WriteStateFile(data, size);
  listener->states.clear();
  listener->readDisplayStateFile(stateFd);
  const std::string kept = whole.substr(0, kKeptBytes);
  KOVA_FUZZ_CHECK(listener->states.size() == 1);
  KOVA_FUZZ_CHECK(listener->states[0] == Expected(kept.substr(0, kept.find('\0'))));

  listener->states.clear();
  listener->parseDisplayState(whole);
  KOVA_FUZZ_CHECK(listener->states.size() == 1);
  KOVA_FUZZ_CHECK(listener->states[0] == Expected(whole));

  const LogRecorder::Taken taken = LogRecorder::Take();
  KOVA_FUZZ_CHECK(taken.lines.empty() && taken.dropped == 0);
  return 0;
}
