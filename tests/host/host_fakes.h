/*
 * Hand-written fakes keep plain public fields: a test sets the answers beforehand, lets the host
 * controller call in, then reads back the counts and recorded arguments. Work that ends later,
 * such as vault reads, monitor selects, desktop starts and self-tests, is stored with its
 * completion so the test decides when and how it ends. FakePlatform owns one of each and builds
 * the HostServices record over them. That record and the factories inside it point back into the
 * FakePlatform, so it has to stay in place and outlive whatever uses them.
 */
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "displays/offline_wait.h"
#include "host/host_services.h"
#include "input/fake_event_sink.h"
#include "input/fake_secure_field.h"
#include "support/fake_display_server.h"

// Stand-ins for what the host controller works through, each recording what it was asked.
namespace pavo::testing {

// Holds a single item whatever the account: `read` and `save` ignore the account name, so two
// accounts would see the same bytes.
class MemoryVault final : public SecretStore {
 public:
  // Empty means nothing is stored, which `read` reports as a success holding nullopt; only
  // `failRead` makes it an error.
  std::optional<Bytes> item;
  bool failRead = false;
  bool failSave = false;
  // Counts successful saves only, since a failing one returns before touching this or `item`.
  int saves = 0;

  Result<std::optional<Bytes>> read(std::string_view) override {
    if (failRead) return PavoError{"Couldn’t read Keychain (-1)."};
    return item;
  }
  Result<void> save(std::span<const std::uint8_t> bytes, std::string_view) override {
    if (failSave) return PavoError{"Couldn’t save to Keychain (-1)."};
    item = Bytes(bytes.begin(), bytes.end());
    ++saves;
    return {};
  }

  // While `holdReads`, reads wait (as on an unlock prompt) until `answerReads`, which answers
  // them from the item and `failRead` as they are then. `appear` is the service coming up.
  bool holdReads = false;
  // Counts calls to `readLater`, including those later cancelled; a direct `read` is not counted.
  int reads = 0;
  void readLater(MainLoop& loop, std::string_view account, ReadDone done) override {
    ++reads;
    // The account is copied because a string_view may not outlive the call, and a held read can
    // wait long after it. Unheld reads pass through the same queue, so the first read after
    // `holdReads` is cleared also answers those still waiting, oldest first.
    held_.push_back({&loop, std::string(account), std::move(done)});
    if (!holdReads) answerReads();
  }
  void answerReads() {
    // The queue is emptied before anything is answered, so a completion that asks for another read
    // or cancels changes the new `held_` and not the vector being walked.
    auto held = std::exchange(held_, {});
    for (auto& read : held) SecretStore::readLater(*read.loop, read.account, std::move(read.done));
  }
  // Held reads given up are dropped unanswered.
  int cancels = 0;
  // Counts every call, even one that finds nothing held.
  void cancelReads() override {
    ++cancels;
    held_.clear();
  }
  int heldReads() const { return static_cast<int>(held_.size()); }
  void watchService(MainLoop& loop, std::function<void()> appeared) override {
    watchLoop_ = &loop;
    appeared_ = std::move(appeared);
  }
  void appear() {
    // Posts a copy and keeps the callback, so the service can appear several times. `watchService`
    // sets the loop and the callback together, so this check also guards the null loop pointer.
    if (appeared_) watchLoop_->post(appeared_);
  }

 private:
  struct HeldRead {
    MainLoop* loop;
    std::string account;
    ReadDone done;
  };
  std::vector<HeldRead> held_;
  MainLoop* watchLoop_ = nullptr;
  std::function<void()> appeared_;
};

// Answers every question on the main loop, as the real lookup does, but at once.
class FakeTailnet final : public TailnetLookup {
 public:
  explicit FakeTailnet(MainLoop& loop) : loop_(loop) {}

  std::optional<std::string> address = "100.101.102.103";
  std::set<std::string> local = {"100.101.102.103"};
  std::vector<Peer> peers;
  TailnetProblem problem = TailnetProblem::noAddress;
  // Only address lookups count here, not diagnoses, peer lists or local checks.
  int lookups = 0;

  void lookUpAddress(std::function<void(std::optional<std::string>)> done) override {
    ++lookups;
    // The answer is copied when the question is asked. Changing `address` after that affects the
    // next lookup, not one already posted.
    loop_.post([done = std::move(done), answer = address] { done(answer); });
  }
  void diagnose(std::function<void(TailnetProblem)> done) override {
    loop_.post([done = std::move(done), answer = problem] { done(answer); });
  }
  void listPeers(std::function<void(std::vector<Peer>)> done) override {
    loop_.post([done = std::move(done), answer = peers] { done(answer); });
  }
  // Answers directly from `local`, which is separate from `address`: a test that moves the host to
  // a new address must add it here too for it to count as local.
  bool isLocalTailnetAddress(const std::string& candidate) override {
    return local.contains(candidate);
  }

 private:
  MainLoop& loop_;
};

// One object fills both the screen and trust slots of the services. The flags are read on each
// call, so flipping one takes effect at the next question.
struct FakeFlag final : ScreenAccess, AccessibilityTrust {
  bool screen = true;
  bool trusted = true;
  bool hasScreen() override { return screen; }
  bool isTrusted() override { return trusted; }
};

class FakePasteboard final : public Pasteboard {
 public:
  std::optional<std::string> text;
  // A refused write leaves `text` as it was.
  bool refuses = false;
  std::optional<std::string> readText() override { return text; }
  bool writeText(const std::string& value) override {
    if (refuses) return false;
    text = value;
    return true;
  }
};

class FakeApplications final : public RunningApplications {
 public:
  std::set<std::string> running;
  // The set compares std::string keys only, so the view has to be turned into a string for the
  // lookup.
  bool isRunning(std::string_view id) override { return running.contains(std::string(id)); }
};

// Route and devices share one object so that the default input can depend on whether the route is
// running.
class FakeVoice final : public VoiceRoute, public Devices {
 public:
  bool started = false;
  std::optional<std::string> startError;
  std::optional<std::string> receiveError;
  std::vector<Bytes> received;
  // Reported only while started; before `start` and after `stop` the status is nullopt whatever is
  // set here.
  std::optional<VoiceStatus> buffer;
  bool loopbackInstalled = true;
  bool defaultIsLoopback = true;
  int stops = 0;
  int restores = 0;

  Result<void> start() override {
    if (startError) return PavoError{*startError};
    started = true;
    return {};
  }
  Result<void> receive(std::span<const std::uint8_t> payload) override {
    // Does not look at `started`, so a payload that arrives while the route is stopped is recorded
    // as well.
    if (receiveError) return PavoError{*receiveError};
    received.emplace_back(payload.begin(), payload.end());
    return {};
  }
  void stop() override {
    started = false;
    ++stops;
  }
  std::optional<VoiceStatus> status() override { return started ? buffer : std::nullopt; }
  bool hasLoopback() override { return loopbackInstalled; }
  bool defaultInputIsLoopback() override { return started && defaultIsLoopback; }
  void restorePrevious() override { ++restores; }
};

class FakeMatchDisplay final : public DisplaySizing {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> applyError;
  bool restores = true;

  Result<void> apply(DisplayID display, double width, double height) override {
    // Recorded before the error check, so a failing apply shows up too. Sizes are cut to whole
    // numbers: display 2 at 1280.9 by 800 gives "apply 2 1280x800".
    calls.push_back("apply " + std::to_string(display) + " " + std::to_string(int(width)) + "x" +
                    std::to_string(int(height)));
    if (applyError) return PavoError{*applyError};
    return {};
  }
  bool restore() override {
    calls.push_back("restore");
    return restores;
  }
};

// A monitor controller whose selects finish when the test says so.
class FakeMonitors final : public MonitorController {
 public:
  struct Select {
    DisplayTarget target;
    int width = 0, height = 0;
    bool allowVirtual = false, allowPrimary = false;
    Completion completion;
    Task task;
  };

  // `finish` changes only `selected`; a test that wants the current or virtual display to follow a
  // select sets these fields itself.
  DisplayID current = FakeDisplayServer::mainID;
  std::optional<DisplayID> virtualDisplay;
  std::vector<MonitorInfo> list;
  DisplayTarget selected = DisplayTarget::main();
  bool available = true;
  bool matching = false;
  int resets = 0;
  std::vector<std::shared_ptr<Select>> selects;

  DisplayID currentDisplay() override { return current; }
  std::optional<DisplayID> virtualID() override { return virtualDisplay; }
  std::vector<MonitorInfo> screens() override { return list; }
  DisplayTarget selection() override { return selected; }
  // The answer is `matching` for any size asked about.
  bool matches(int, int) override { return matching; }
  bool virtualAvailable() override { return available; }
  Task select(const DisplayTarget& target, int width, int height, bool allowVirtual,
              bool allowPrimary, Completion completion) override {
    auto select = std::make_shared<Select>();
    select->target = target;
    select->width = width;
    select->height = height;
    select->allowVirtual = allowVirtual;
    select->allowPrimary = allowPrimary;
    select->completion = std::move(completion);
    select->task = Task::make();
    selects.push_back(select);
    // The caller's handle and the stored one stand for the same work, which is how `finish`
    // notices that the caller cancelled.
    return select->task;
  }
  // Puts the selection back to the main display but leaves `selects` alone, so an unfinished
  // select can still be finished afterwards.
  void reset() override {
    ++resets;
    selected = DisplayTarget::main();
    virtualDisplay.reset();
    current = FakeDisplayServer::mainID;
  }
  // Waits look at `online` on `waitLoop`, as the real controller's do.
  MainLoop* waitLoop = nullptr;
  // Set this and `waitLoop` before the first wait: the loop pointer is dereferenced at once, and
  // calling an empty function throws. It is called afresh at each look, so the list can change
  // during a wait.
  std::function<std::vector<DisplayID>()> online;
  std::shared_ptr<OfflineWait> offlineWait;
  Task waitUntilOffline(DisplayID display, Completion completion) override {
    // Kept in a member so the wait outlives this call; a second wait replaces the first here.
    offlineWait = std::make_shared<OfflineWait>(
        *waitLoop, [this] { return std::optional<std::vector<DisplayID>>(online()); });
    return offlineWait->start(display, std::move(completion));
  }
  // Finishes the newest select, as the real controller would on the main loop.
  void finish(Result<void> result = {}) {
    // Needs at least one select. Holding a shared_ptr rather than a reference into the vector
    // keeps the record valid if the completion starts another select and the vector grows.
    auto select = selects.back();
    if (select->task.isCancelled()) return;
    // Updated before the completion runs, so a completion that asks for `selection` sees the new
    // target. A failure keeps the old one.
    if (result) selected = select->target;
    select->completion(result);
  }
};

class FakeEncoder final : public VideoEncoder {
 public:
  StreamCodec used = StreamCodec::h264;
  int encodeTime = 7;
  std::vector<std::int64_t> bitrates;
  StreamCodec codec() const override { return used; }
  int encodeMS() const override { return encodeTime; }
  // Frames are dropped; packets reach the controller only when a test calls the desktop's
  // `output`.
  void encode(SharedFrame) override {}
  void setBitrate(std::int64_t bitsPerSecond) override { bitrates.push_back(bitsPerSecond); }
};

// A desktop whose frames and failures the test produces.
class FakeDesktop final : public Desktop {
 public:
  DesktopSettings settings;
  // Fixed numbers, not worked out from `settings` or the display; a test changes them to get
  // another stream size.
  int streamWidth = 1920, streamHeight = 1246;
  FakeEncoder fakeEncoder;
  PacketOutput output;
  FailureCallback failure;
  Task task;
  StartCompletion started;  // does nothing once the task is cancelled
  DisplayID startedOn = 0;
  bool stopped = false;

  int width() const override { return streamWidth; }
  int height() const override { return streamHeight; }
  bool embeddedCursor() const override { return settings.embeddedCursor; }
  VideoEncoder& encoder() override { return fakeEncoder; }
  Task start(DisplayID display, StartCompletion completion) override {
    startedOn = display;
    task = Task::make();
    // Captures its own handle to the task, so a later `start` that replaces `task` does not change
    // which cancellation this completion obeys.
    started = [cancelled = task, completion = std::move(completion)](Result<void> result) {
      if (!cancelled.isCancelled()) completion(std::move(result));
    };
    return task;
  }
  // Only noted: the task is not cancelled, and `started`, `output` and `failure` can still be
  // called.
  void stop() override { stopped = true; }
};

// Makes FakeDesktops and keeps them for the test to drive.
struct FakeDesktops {
  // Shared ownership lets a test inspect a desktop after the controller has let go of it.
  std::vector<std::shared_ptr<FakeDesktop>> made;
  std::optional<std::string> createError;
  StreamCodec codecInUse = StreamCodec::h264;

  DesktopFactory factory() {
    return [this](const DesktopSettings& settings, PacketOutput output,
                  FailureCallback failure) -> Result<std::shared_ptr<Desktop>> {
      // Read at each creation, like `codecInUse`, so a test can change either after the factory
      // was handed over. A refused creation adds nothing to `made`.
      if (createError) return PavoError{*createError};
      auto desktop = std::make_shared<FakeDesktop>();
      desktop->settings = settings;
      desktop->fakeEncoder.used = codecInUse;
      desktop->output = std::move(output);
      desktop->failure = std::move(failure);
      made.push_back(desktop);
      return std::shared_ptr<Desktop>(desktop);
    };
  }
  // Valid only once a desktop has been made.
  FakeDesktop& last() { return *made.back(); }
};

// A self-test that finishes when the test says so.
struct FakeSelfTests {
  // Never finishes by itself: the test calls `completion` with the text it wants reported.
  struct Check final : SelfTest {
    Pairing pair;
    std::function<void(const std::string&)> completion;
    bool started = false;
    void start() override { started = true; }
  };
  std::vector<std::shared_ptr<Check>> made;

  SelfTestFactory factory() {
    return [this](const Pairing& pair, std::function<void(const std::string&)> completion) {
      auto check = std::make_shared<Check>();
      check->pair = pair;
      check->completion = std::move(completion);
      made.push_back(check);
      return std::shared_ptr<SelfTest>(check);
    };
  }
};

// Every platform service of the controller, faked, and the services record built over them.
struct FakePlatform {
  explicit FakePlatform(MainLoop& loop) : tailnet(loop) {
    displays.cursor = DisplayPoint{100, 100};
  }

  HostServices services(MainLoop& loop, TransportContext& transport, DefaultsStore& defaults,
                        std::uint16_t port, std::function<void(const std::string&)> print) {
    // The pointers, `desktopFactory`, host name and port are read now, so a test swaps in real
    // parts before calling this. Later changes to the fakes' own fields still show through.
    return HostServices{.loop = loop,
                        .transport = transport,
                        .vault = vault,
                        .defaults = defaults,
                        .tailnet = tailnet,
                        .displays = *displayServer,
                        .screen = flags,
                        .trust = flags,
                        .events = *eventSink,
                        .secureField = secureField,
                        .pasteboard = pasteboard,
                        .applications = applications,
                        .voice = *voiceRoute,
                        .devices = *audioDevices,
                        .sizing = *displaySizing,
                        .monitors = *monitorController,
                        .makeDesktop = desktopFactory ? desktopFactory : desktops.factory(),
                        .makeSelfTest = selfTests.factory(),
                        .port = port,
                        .hostName = hostName,
                        .printLine = std::move(print)};
  }

  std::string hostName = "Studio";
  MemoryVault vault;
  FakeTailnet tailnet;
  FakeDisplayServer displays;
  FakeFlag flags;
  FakeEventSink events;
  FakeSecureField secureField;
  FakePasteboard pasteboard;
  FakeApplications applications;
  FakeVoice voice;
  FakeMatchDisplay sizing;
  FakeMonitors monitors;
  FakeDesktops desktops;
  FakeSelfTests selfTests;
  // Where the controller's input goes: the recording fake unless a test hands in a real sink.
  EventSink* eventSink = &events;
  // The voice route and its devices: the fake unless a test hands in a real route.
  VoiceRoute* voiceRoute = &voice;
  // Separate from `voiceRoute`, so replacing one leaves the other on the fake. With only the route
  // replaced, the fake is never started and its default input never counts as loopback.
  Devices* audioDevices = &voice;
  // Displays, Match Display and desktops: the fakes unless a test hands in real ones.
  DisplayServer* displayServer = &displays;
  DisplaySizing* displaySizing = &sizing;
  MonitorController* monitorController = &monitors;
  // While empty, `desktops` makes the desktops; once set, that fake is bypassed and its `made`
  // stays empty.
  DesktopFactory desktopFactory;
};

}  // namespace pavo::testing
