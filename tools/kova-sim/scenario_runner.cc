/*
 * Carries out a scenario step by step on the thread that calls Run(). Run() sleeps until the
 * timeline's moment for a step, announces the step and passes it to RunStep(), which picks the
 * method for its kind. Steps that judge something end in Result(), which counts and prints the
 * verdict, while trouble that decides nothing becomes a note and the scenario goes on. Quiesce()
 * is the common way to let the transport come to rest before something is measured or changed.
 * WatchdogFired() comes in from the watchdog's thread and shares its flag and its step with the
 * runner under watchdog_mu_.
 */
#include "tools/kova-sim/scenario_runner.h"

#include <cstdio>
#include <thread>

#include "sim/faults/simulated_time.h"
#include "tools/kova-sim/engine/nanoapp_payloads.h"
#include "tools/kova-sim/engine/scenario_commands.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KOVA_SIM_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Compilers that lack __has_feature announce their sanitizers with these macros. Where both tests
// match, the second definition is identical to the first, which the preprocessor accepts.
#define KOVA_SIM_SANITIZER_ALLOCATOR 1
#endif

namespace kova {
namespace simdevice {

using engine::Step;
using Clock = std::chrono::steady_clock;

namespace {

// How long a resources check waits between two reads of /proc/self while a
// thread or descriptor of a finished activity is still going away.
constexpr std::chrono::milliseconds kReadAgain{20};
// How long a captured or replayed display change waits for the messages in
// flight before it.
constexpr std::chrono::seconds kInFlight{5};

#ifdef KOVA_SIM_SANITIZER_ALLOCATOR
// A sanitizer's allocator keeps freed memory in quarantine on purpose and is
// not the one that mallinfo2 reports, so memory says nothing about leaks
// there (LeakSanitizer's check at the end does).
constexpr bool kJudgeMemory = false;
#else
constexpr bool kJudgeMemory = true;
#endif

// Never negative, so a deadline that has passed gives a wait of 0. The rest is cut to whole
// milliseconds: 1.9 ms left gives 1.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - Clock::now(), Clock::duration(0)));
}

std::string AccountingText(const engine::AtomAccounting::Figures& figures) {
  std::string text = "produced " + std::to_string(figures.produced) + ", delivered " +
                     std::to_string(figures.delivered);
  // Refused and lost appear only when they are not zero, dropped always: "produced 10, delivered
  // 7, dropped 3", followed by the reasons in parentheses if there are any.
  if (figures.refused > 0) text += ", refused by the service " + std::to_string(figures.refused);
  if (figures.lost > 0) text += ", lost with the service " + std::to_string(figures.lost);
  text += ", dropped " + std::to_string(figures.dropped);
  std::string reasons;
  for (const auto& [reason, count] : figures.droppedBy) {
    reasons += (reasons.empty() ? "" : ", ") +
               std::string(engine::AtomAccounting::DropReasonName(reason)) + " " +
               std::to_string(count);
  }
  if (!reasons.empty()) text += " (" + reasons + ")";
  return text;
}

// "10 s", "0.25 s".
std::string SecondsText(std::chrono::milliseconds duration) {
  char text[32];
  // %g drops trailing zeros and keeps six significant digits, so 1234567 ms is shown as "1234.57
  // s".
  snprintf(text, sizeof(text), "%g s", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

std::string StepName(const Step& step, const std::string& pass) {
  return "line " + std::to_string(step.line) + " (" + step.source +
         (pass.empty() ? "" : ", " + pass) + ")";
}

}  // namespace

ScenarioRunner::ScenarioRunner(Peers peers) : peers_(std::move(peers)) {
  // Each lost message gets its line on the timeline, whichever thread loses it.
  SimOutput* output = peers_.output;
  // Captures the output and not the runner, since it is called on other threads. The output must
  // live for as long as an observer is set; Run() takes the observers off at its end.
  const auto note = [output](const std::string& text) { output->Note(text); };
  if (peers_.hal != nullptr) peers_.hal->losses().SetObserver(note);
  if (peers_.socket != nullptr) peers_.socket->losses().SetObserver(note);
}

bool ScenarioRunner::Quiesce(std::chrono::milliseconds timeout) {
  // The HAL transport is asked first, then the socket one. With neither there is nothing in flight
  // and the answer is true at once. False means that the time ran out, and each caller decides
  // what that is worth.
  if (peers_.hal != nullptr) return peers_.hal->WaitIdle(timeout);
  return peers_.socket == nullptr || peers_.socket->WaitAnswered(timeout);
}

void ScenarioRunner::WatchdogFired(const std::string& message) {
  const Step* step = nullptr;
  {
    // The lock covers only the flag and the copy of the step's pointer; the output is called after
    // it is released. The signal wakes a CheckWatchdog() that is already waiting.
    port::MutexLock lock(&watchdog_mu_);
    watchdog_fired_ = true;
    step = watchdog_step_;
    watchdog_changed_.SignalAll();
  }
  peers_.output->Note("the HAL watchdog fired: " + message);
  if (step != nullptr) {
    // Goes straight to the output and not through Result(), which would use pass_ and the counters
    // that the scenario's thread works with. The pass is therefore left empty.
    peers_.output->ExpectResult(*step, "", true, "");
  } else {
    // Reached when the scenario has no watchdog check, or when the watchdog fires before Run() has
    // looked for one.
    peers_.output->Failure("the HAL watchdog fired, and no step expects it");
  }
}

void ScenarioRunner::Result(const Step& step, bool held, const std::string& detail) {
  (held ? expects_held_ : expects_failed_)++;
  peers_.output->ExpectResult(step, pass_, held, detail);
}

void ScenarioRunner::Check(const Step& step) {
  switch (step.check) {
    case Step::Check::kAtoms:
      CheckAtoms(step);
      return;
    case Step::Check::kWatchdog:
      CheckWatchdog(step);
      return;
    case Step::Check::kIdle: {
      // The step's duration bounds the wait. Becoming idle at any moment within it is enough.
      const bool idle = Quiesce(step.duration);
      Result(step, idle, idle ? "" : "the transport still had messages or callbacks in flight");
      return;
    }
    case Step::Check::kResources:
      CheckResources(step);
      return;
  }
}

void ScenarioRunner::CheckAtoms(const Step& step) {
  // Returns the figures at the end of the wait, and both the verdict and the text use this one
  // reading. Produced 10 with 7 delivered, 1 refused and 2 dropped balances; with 1 dropped, one
  // atom is unaccounted for.
  const engine::AtomAccounting::Figures figures = peers_.accounting->WaitBalanced(step.duration);
  Result(step, figures.balanced(),
         AccountingText(figures) +
             (figures.balanced() ? "" : ": produced is not delivered + refused + lost + dropped"));
}

void ScenarioRunner::CheckWatchdog(const Step& step) {
  // How long the process may take to abort once the watchdog has fired.
  constexpr std::chrono::seconds kAbortTime{10};
  // Held for the whole check, since the flag may only be read under it; the waits work on this
  // same mutex, which WatchdogFired() needs to set the flag.
  port::MutexLock lock(&watchdog_mu_);
  Clock::time_point deadline = Clock::now() + step.duration;
  // The flag is never cleared here, so a watchdog that fired during an earlier step satisfies the
  // check at once.
  if (!watchdog_changed_.WaitUntil(&watchdog_mu_, deadline,
                                   [&]() REQUIRES(watchdog_mu_) { return watchdog_fired_; })) {
    Result(step, false, "the HAL watchdog did not end the run");
    return;
  }
  // The watchdog's thread printed the result and aborts the process; this
  // thread must not end it first with a status of its own.
  deadline = Clock::now() + kAbortTime;
  while (Clock::now() < deadline) watchdog_changed_.WaitUntil(&watchdog_mu_, deadline);
  // Only reached when the process outlived kAbortTime. The check then fails although the
  // watchdog's thread has already reported it as held.
  Result(step, false, "the HAL watchdog fired, but the process did not end");
}

void ScenarioRunner::CheckResources(const Step& step) {
  // Flat against the warm-up mark once the device is quiet; a thread or
  // descriptor that is on its way out gets until the deadline.
  const Clock::time_point deadline = Clock::now() + step.duration;
  // Without a mark there are no figures to compare with, so the step fails instead of passing
  // unmeasured.
  if (!warm_up_) {
    Result(step, false, "no 'resources mark' step ran before");
    return;
  }
  // Decides the verdict below: it must be empty once Flat() holds, also after an earlier reading
  // left a reason in it.
  std::string why;
  engine::ProcessResources::Figures now;
  for (;;) {
    (void)Quiesce(Left(deadline));
    // Read even when the transport was still busy: that alone does not fail the check, only
    // figures that are not flat do.
    now = ReadResources();
    if (engine::ProcessResources::Flat(*warm_up_, now, kJudgeMemory, &why)) break;
    // Tested after the comparison, so that even a duration of 0 gets one full reading.
    if (Clock::now() >= deadline) break;
    // With 7 ms left this sleeps 7 ms and not 20, so the last reading is not put off far beyond
    // the deadline.
    std::this_thread::sleep_for(std::min(kReadAgain, Left(deadline)));
  }
  // Kept whether the check holds or not.
  last_check_ = now;
  const std::string figures = "warm-up: " + engine::ProcessResources::Text(*warm_up_) +
                              "; now: " + engine::ProcessResources::Text(now) +
                              (kJudgeMemory ? "" : " (memory not judged under a sanitizer)");
  Result(step, why.empty(), why.empty() ? figures : why + " (" + figures + ")");
}

void ScenarioRunner::Run(const engine::Scenario& scenario,
                         std::chrono::steady_clock::time_point start) {
  {
    // Looks ahead for the first watchdog check before any step runs, so that a watchdog fired by
    // an earlier step already counts as expected. The pointer goes into scenario.steps, so the
    // scenario must stay in place for as long as the watchdog can fire.
    port::MutexLock lock(&watchdog_mu_);
    for (const Step& step : scenario.steps) {
      if (step.kind == Step::Kind::kCheck && step.check == Step::Check::kWatchdog) {
        watchdog_step_ = &step;
        break;
      }
    }
  }
  engine::StepTimeline timeline(start);
  scenario.Walk([&](const Step& step, const std::string& pass) {
    // Set before anything else in the step, because Result() and the notes read it to tell one
    // pass of a repeat block from another.
    pass_ = pass;
    // Asked with the current time, after the previous step has returned. If the moment that it
    // gives has already passed, the sleep below ends at once.
    const engine::StepTimeline::Start next = timeline.Next(step, pass, Clock::now());
    if (next.note) peers_.output->Note(*next.note);
    // The scenario's own timeline: steps are timed, not waiting for anything.
    std::this_thread::sleep_until(next.at);
    // The output and the observation log learn of the step before it acts, so whatever it causes
    // comes after its start in both.
    peers_.output->StepStarted(step);
    peers_.observations->StepStarting(step);
    RunStep(step);
  });
  // The timeline ends with the last step: what the way out loses (the
  // daemon stopped under a client's reply) is only counted in the summary.
  if (peers_.hal != nullptr) peers_.hal->losses().SetObserver(nullptr);
  if (peers_.socket != nullptr) peers_.socket->losses().SetObserver(nullptr);
}

void ScenarioRunner::RunStep(const Step& step) {
  // The steps run one at a time: a method called here holds up the rest of the scenario until it
  // returns.
  switch (step.kind) {
    case Step::Kind::kWait:
      std::this_thread::sleep_for(step.duration);
      return;
    case Step::Kind::kSpawn:
      peers_.host->Spawn(step.count);
      return;
    case Step::Kind::kCreate:
      return CreateStructuralHealth();
    case Step::Kind::kStats:
      return RunStats(step);
    case Step::Kind::kDisplay:
      return RunDisplay(step);
    case Step::Kind::kDaemon:
      return RunDaemon(step);
    case Step::Kind::kHal:
      return RunHal(step);
    case Step::Kind::kHubRestart:
      // Needs the HAL peer: the pointer is not tested here or in RunHal(), so such steps belong to
      // runs on the HAL transport.
      peers_.hal->HubRestart();
      return;
    case Step::Kind::kNanoappSend:
      return SendFromNanoapp(step);
    case Step::Kind::kExpect:
      return Expect(step);
    case Step::Kind::kForget:
      return Forget();
    case Step::Kind::kMark:
      return Mark();
    case Step::Kind::kCheck:
      return Check(step);
    case Step::Kind::kInject:
      return Inject(step);
    case Step::Kind::kSettle:
      return Settle(step);
    case Step::Kind::kReplay:
      return Replay(step);
    case Step::Kind::kAdvance:
      return Advance(step);
  }
}

void ScenarioRunner::CreateStructuralHealth() {
  // Getting no client is noted and fails nothing; a scenario that cares has to expect its effects.
  if (!peers_.host->CreateStructuralHealth()) {
    peers_.output->Note("StructuralHealthClient::create() gave no client");
  }
}

void ScenarioRunner::Expect(const Step& step) {
  const engine::ObservationLog::Result result = peers_.observations->Check(step.expect, step.line);
  Result(step, result.held, result.detail);
}

void ScenarioRunner::RunStats(const Step& step) {
  switch (step.stats) {
    case Step::Stats::kUp:
      peers_.stats->Publish();
      return;
    case Step::Stats::kAbsent:
      // "Absent" leaves the service neither published nor declared, while "declared" below leaves
      // it declared but not published. Both withdraw it first, so they work from any earlier
      // state.
      sim::FakeStatsService::Unpublish();
      sim::FakeStatsService::Undeclare();
      return;
    case Step::Stats::kDeclared:
      sim::FakeStatsService::Unpublish();
      sim::FakeStatsService::Declare();
      return;
    case Step::Stats::kSlow:
      peers_.stats->SetDelay(step.duration);
      return;
    case Step::Stats::kStall:
      peers_.stats->StallFor(step.duration);
      return;
    case Step::Stats::kFailing:
      peers_.stats->SetFailing(step.on);
      return;
  }
}

void ScenarioRunner::RunDisplay(const Step& step) {
  // SetDisplay() is false only when there is no backlight. The flag keeps this to one note per
  // run, however many display steps are skipped.
  if (!SetDisplay(step.text) && !display_note_given_) {
    display_note_given_ = true;
    peers_.output->Note("display steps are skipped: this run has no display backlight");
  }
}

bool ScenarioRunner::SetDisplay(const std::string& text) {
  // Leaves before the capture is touched, so a change that does not take place is not captured
  // either.
  if (peers_.backlight == nullptr) return false;
  if (peers_.capture != nullptr) {
    // The messages sent before the change cross first, and are written
    // first: the capture keeps the order in which the library saw both.
    (void)Quiesce(kInFlight);
    peers_.capture->Display(text);
  }
  // Set after the capture has its line, so that messages which the change brings about are
  // captured behind it.
  peers_.backlight->SetState(text);
  return true;
}

void ScenarioRunner::Replay(const Step& step) {
  // The replayer reaches this run only through these callbacks. They capture the runner and its
  // peers by pointer and are used within this call.
  engine::Replayer::Target target;
  target.toHost = engine::Replayer::TransportSender(peers_.hal, peers_.socket);
  target.handedOver = [this] {
    return peers_.hal != nullptr      ? peers_.hal->WaitHandedOver(kHandOver)
           : peers_.socket != nullptr ? peers_.socket->WaitHandedOver(kHandOver)
                                      : true;
  };
  target.display = [this](const std::string& text) { return SetDisplay(text); };
  target.delivered = [this] { return Quiesce(kInFlight); };
  target.note = [this](const std::string& text) { peers_.output->Note(text); };
  // The socket's count runs on over the whole scenario, so its value before the replay is
  // subtracted afterwards: 5 before and 8 after means that this replay skipped 3.
  const uint64_t skipped = peers_.socket != nullptr ? peers_.socket->ReplaySkipped() : 0;
  const engine::Replayer::Result result = peers_.replayer->Run(step.text, target);
  // A replay that is not strict gives no verdict, however many messages are missing, which agrees
  // with how the plan counts expectations.
  if (step.strict) {
    Result(step, result.missing == 0,
           result.missing == 0
               ? std::to_string(result.checked) + " from the host as captured"
               : "the library did not send " + std::to_string(result.missing) +
                     (result.missing == 1 ? " captured message: " : " captured messages: ") +
                     result.missingLines);
  }
  // The daemon may still be working through the last replayed messages, so the count is read only
  // once the transport is quiet. If it does not get there in time, no number is reported.
  if (peers_.socket == nullptr || !Quiesce(kInFlight)) return;
  const uint64_t lists = peers_.socket->ReplaySkipped() - skipped;
  if (lists > 0) {
    peers_.output->Note("the daemon did not replay " + std::to_string(lists) +
                        " nanoapp list responses: it answers the library's requests itself");
  }
}

void ScenarioRunner::Advance(const Step& step) {
  // A HAL callback that ran across the jump would count it as its own run
  // time, and the library's watchdog would end the process for it: the
  // transport is left idle first.
  if (!Quiesce(kInFlight)) {
    peers_.output->Note(StepName(step, pass_) + ": the transport was not idle within " +
                        SecondsText(kInFlight) + "; the clocks move anyway");
  }
  // The rest of the run reads the moved clocks too, including the timeline and the deadlines of
  // later checks. Those deadlines are taken when their own step starts, so a jump does not use
  // them up.
  const uint64_t late = faults::AdvanceTime(step.duration);
  if (late > 0) {
    peers_.output->Note(StepName(step, pass_) + ": " + std::to_string(late) +
                        " timed waits had not woken 5 s after the clocks moved");
  }
}

void ScenarioRunner::RunDaemon(const Step& step) {
  // Daemon steps need the socket peer; the pointer is used without a test.
  engine::SocketTransport& socket = *peers_.socket;
  std::string error;
  switch (step.daemon) {
    case Step::Daemon::kStop:
      socket.StopDaemon();
      return;
    case Step::Daemon::kCorrupted:
      if (!socket.SendCorrupted()) {
        peers_.output->Note("the daemon could not send: none runs");
      } else {
        // Waits until the message has left the transport, so that the next step does not overtake
        // it. SendRaw() below is treated the same way.
        HandOver(step);
      }
      return;
    case Step::Daemon::kRaw:
      if (!socket.SendRaw(step.payload)) {
        peers_.output->Note("the daemon could not send: none runs");
      } else {
        HandOver(step);
      }
      return;
    case Step::Daemon::kRestart:
      // The error text is filled in on failure. The scenario goes on without a daemon, and later
      // sends then leave their own notes.
      if (!socket.Restart(&error)) peers_.output->Note("the daemon did not start: " + error);
      return;
    case Step::Daemon::kStart:
      if (!socket.StartDaemon(&error)) peers_.output->Note("the daemon did not start: " + error);
      return;
  }
}

void ScenarioRunner::RunHal(const Step& step) {
  switch (step.hal) {
    case Step::Hal::kDie:
      // Killing a HAL that is not running changes nothing and is only noted.
      if (!peers_.hal->Kill()) peers_.output->Note("the HAL was not running");
      return;
    case Step::Hal::kSlow:
      peers_.hal->SetSlow(step.duration);
      return;
    case Step::Hal::kReturn:
      peers_.hal->Publish();
      return;
  }
}

void ScenarioRunner::HandOver(const Step& step) {
  // Chooses the transport as Quiesce() does, but waits only for the message to be handed over, not
  // for everything in flight to finish.
  const bool handed = peers_.hal != nullptr      ? peers_.hal->WaitHandedOver(kHandOver)
                      : peers_.socket != nullptr ? peers_.socket->WaitHandedOver(kHandOver)
                                                 : true;
  if (!handed) {
    peers_.output->Note(StepName(step, pass_) +
                        ": the transport did not hand its message over within " +
                        SecondsText(kHandOver) + "; the scenario goes on");
  }
}

void ScenarioRunner::Settle(const Step& step) {
  // One time budget for both waits: if the transport takes 6 s of a 10 s step to become idle, the
  // atoms have 4 s left to balance.
  const Clock::time_point deadline = Clock::now() + step.duration;
  const bool idle = Quiesce(step.duration);
  const engine::AtomAccounting::Figures figures = peers_.accounting->WaitBalanced(Left(deadline));
  // Both conditions have to hold. Unlike the idle and atoms checks, a settle step that runs out of
  // time only leaves a note and does not count as a failed expectation.
  if (idle && figures.balanced()) return;
  std::string why;
  if (!idle) why = "the transport still had messages or callbacks in flight";
  if (!figures.balanced()) {
    // Either cause can stand alone; when both apply they are joined with "; ".
    why += (why.empty() ? "" : "; ") +
           std::string("the library has not delivered or dropped every atom that it was given, ") +
           "or the stats service has not run them all (" + AccountingText(figures) + ")";
  }
  peers_.output->Note(StepName(step, pass_) + " did not settle within " +
                      SecondsText(step.duration) + ": " + why);
}

void ScenarioRunner::Forget() {
  // Each record gives its memory back.
  peers_.observations->Forget();
  // The observations and these atoms are the records whose size ReadResources() adds up, so
  // forgetting them lowers that figure as well.
  peers_.stats->ForgetAtoms();
  if (peers_.hal != nullptr) peers_.hal->ForgetCalls();
}

engine::ProcessResources::Figures ScenarioRunner::ReadResources() {
  // Comes before the reading, so that memory already freed but still held by the allocator weighs
  // less in the figures.
  engine::ProcessResources::ReleaseFreeMemory();
  engine::ProcessResources::Figures figures = engine::ProcessResources::Read();
  const size_t records = peers_.observations->RecordBytes() + peers_.stats->RecordBytes();
  // Whole KiB, rounded down: 2047 bytes count as 1.
  figures.recordsKiB = static_cast<int64_t>(records / 1024);
  return figures;
}

void ScenarioRunner::Mark() {
  if (!Quiesce(engine::ScenarioCommands::kMarkQuietBound)) {
    peers_.output->Note("the transport did not become idle within 10 s");
  }
  // Taken even when the transport was still busy. A later mark replaces this one, and resources
  // checks compare with the latest.
  warm_up_ = ReadResources();
  std::string names;
  for (const std::string& name : warm_up_->threadNames) {
    names += (names.empty() ? "" : ", ") + name;
  }
  peers_.output->Note("resources at the warm-up mark: " +
                      engine::ProcessResources::Text(*warm_up_) + " (threads: " + names + ")");
}

void ScenarioRunner::Inject(const Step& step) {
  // SimDevice makes an injector for every scenario with an `inject` step.
  if (peers_.injector == nullptr) return;
  // The k-th run of a step draws from its seed + k - 1 (the seed defaults to
  // the step's line): every pass of a repeat block fails other calls, and a
  // run can be repeated.
  const uint64_t run = injections_[&step]++;
  peers_.injector->Apply(step,
                         step.injection.seed.value_or(static_cast<uint64_t>(step.line)) + run);
}

void ScenarioRunner::SendFromNanoapp(const Step& step) {
  engine::SimulatedNanoapps& nanoapps = *peers_.nanoapps;
  // The name must be one that Find() knows, since the result is used without a test.
  engine::SimulatedNanoapp* nanoapp = nanoapps.Find(step.nanoapp);
  bool sent = false;
  // Raw comes first: the type and bytes then go out as given, whichever nanoapp it is, and the
  // typed senders below are passed over.
  if (step.raw) {
    sent = nanoapp->SendRaw(step.messageType, step.payload);
  } else if (nanoapp == &nanoapps.dropDetect()) {
    // The drop event's version follows from its message type: kDropEventV2 itself gives
    // kMinDropEventVersion, and the next type up gives one more.
    const int version = static_cast<int>(step.messageType - engine::nanoapp_message::kDropEventV2) +
                        engine::kMinDropEventVersion;
    sent = nanoapps.dropDetect().SendDropBytes(version, step.payload);
  } else if (nanoapp == &nanoapps.ipHealth()) {
    sent = nanoapps.ipHealth().SendPeak(step.payload);
  } else if (nanoapp == &nanoapps.arBridge()) {
    sent = nanoapps.arBridge().SendMotion(step.payload);
  }
  if (sent) return HandOver(step);
  // Blames the disabled feature only for the typed messages of the other nanoapps. A raw message
  // or a drop event that was not sent counts as refused by the transport, even while the nanoapp
  // is disabled.
  const bool withheld = !nanoapp->enabled() && !step.raw && nanoapp != &nanoapps.dropDetect();
  if (withheld) {
    peers_.output->Note(step.nanoapp + " did not send: its feature is disabled");
  } else if (peers_.socket == nullptr) {
    // The socket transport says why itself (MessageLoss).
    peers_.output->Note(step.nanoapp + " could not send: the transport refused it");
  }
}

}  // namespace simdevice
}  // namespace kova
