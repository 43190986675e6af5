#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/access_list.h"
#include "access/invitation.h"
#include "host/change_listeners.h"
#include "host/host_services.h"
#include "input/mac_input.h"
#include "runtime/task.h"
#include "transport/link.h"
#include "transport/tail_listener.h"
#include "transport/tailnet.h"
#include "video/adaptive_video.h"
#include "video/frame_window.h"
#include "wire/control.h"

namespace pavo {

// The one controller of the host: hosting on or off, admission of connections, the single
// session and everything in it, the settings and the status texts. Every field lives on the
// main loop thread; every callback handed out holds the controller weakly.
//
// The operations are split by concern over host_model.cpp (hosting, admission, teardown),
// host_handshake.cpp (keys, first messages, pairing), host_dispatch.cpp (session messages,
// input, clipboard), host_voice.cpp (forwarding the viewer's voice), host_video.cpp (capture
// pipeline, displays, reports),
// host_settings.cpp (settings and device list) and host_status.cpp (notices, self-test).
class HostModel : public std::enable_shared_from_this<HostModel> {
 public:
  static inline const std::string endedByHost = "The Mac ended this session.";
  // The name viewers see when the machine has none; they show it, so it stays as they know it.
  static inline const std::string unnamedHost = "My Mac";
  static inline const std::string restoreResolution =
      "Restore your preferred resolution in System Settings → Displays.";
  static constexpr double clockInterval = 0.5;
  static constexpr double refreshInterval = 3.0;
  // How long the vault may take before the host says it could not read it, when it gives the
  // read up (a prompt left open closes), and how often an unread vault is tried again besides
  // whenever its service comes up.
  static constexpr double vaultReadLimit = 5.0;
  static constexpr double vaultReadBound = 45.0;
  static constexpr double vaultRetryInterval = 30.0;
  static constexpr std::size_t pendingLimit = 4;
  // No peer address holds more than this many of the pending slots (see FairShare).
  static constexpr std::size_t pendingShare = 2;
  static constexpr double pendingLimitSeconds = 8.0;
  static constexpr double cursorInterval = 0.08;
  static constexpr std::size_t clipboardLimit = 4096;
  static constexpr double voiceSilenceLimit = 3.0;
  static constexpr double shortcutDelay = 0.25;
  static constexpr double farewellLimit = 0.5;

  // Builds the controller and runs its creation steps; `testHost` starts the unattended check.
  static std::shared_ptr<HostModel> create(HostServices services, bool testHost = false);
  ~HostModel();
  HostModel(const HostModel&) = delete;
  HostModel& operator=(const HostModel&) = delete;

  // `listener` is called after observable fields changed, until the handle goes; the window
  // and the journal re-read them.
  [[nodiscard]] ChangeListeners::Subscription onChange(std::function<void()> listener) {
    return changeListeners_->add(std::move(listener));
  }

  // Observable state.
  const std::optional<std::string>& address() const { return address_; }
  bool sharing() const { return sharing_; }
  bool listening() const { return listening_; }
  bool connected() const { return session_.connected; }
  // The paired device whose key opened the session; none without a session, and for the
  // earlier builds' key or the self-test, which name no device.
  std::optional<Device> sessionDevice() const {
    if (!session_.connected || !session_.key) return std::nullopt;
    for (const auto& device : access_.devices) {
      if (device.key == *session_.key) return device;
    }
    return std::nullopt;
  }
  bool forwarding() const { return session_.voice.forwarding; }
  const std::optional<std::string>& audioHealth() const { return audioHealth_; }
  bool hasScreen() const { return hasScreen_; }
  bool hasControl() const { return hasControl_; }
  bool hasAudio() const { return hasAudio_; }
  const std::optional<std::string>& notice() const { return notice_; }
  // Why there is no tailnet address, once the client said; none while there is one.
  const std::optional<TailnetProblem>& tailnetProblem() const { return tailnetProblem_; }
  bool testing() const { return test_ != nullptr; }
  const std::optional<Invitation>& invitation() const { return invitation_; }
  const AccessList& access() const { return access_; }
  bool allowResize() const { return allowResize_; }
  bool preferPavoMain() const { return preferPavoMain_; }
  bool allowPavoDisplay() const { return allowPavoDisplay_; }
  bool allowPavoPrimary() const { return allowPavoPrimary_; }
  bool loaded() const { return loaded_; }
  // The name viewers see: the machine's name, or "My Mac".
  std::string hostName() const;

  // What the user interface calls.
  void setSharing(bool on);
  void showCode();
  std::optional<std::string> pairingCode() const;
  // "Hide code": the invitation ends at once.
  void hideCode();
  void endSession(const std::string& reason);
  void startTest(std::function<void(const std::string&)> completion = {});
  // The access edits: done, or why not (the same text goes to the notice).
  Result<void> forget(const Device& device);
  Result<void> forgetPreviousBuild();
  Result<void> revokeAll();
  void setAllowResize(bool on);
  void setPreferPavoMain(bool on);
  void setAllowPavoDisplay(bool on);
  void setAllowPavoPrimary(bool on);
  // Quitting: stops the listener, which ends the session. The listener's relays get up to
  // `farewellLimit` to carry the viewer's `end` and the links' goodbyes; then `stopped` runs,
  // on the main loop.
  void stopListening(std::function<void()> stopped = {});

 private:
  struct PendingLink {
    std::shared_ptr<Link> link;
    std::string address;
    std::optional<Bytes> key;
    Timer limit;  // the 8 s limit for becoming the session
  };

  explicit HostModel(HostServices services);
  void initialise(bool testHost);
  void changed() { changeListeners_->notify(); }

  // Hosting and admission (host_model.cpp).
  void refresh();
  void lookUpAddress();
  void startListening();
  void listenerGone();  // a stopped listener has let its last relay go
  void tick();
  std::optional<TailListener::Admission> route(const std::string& peer);
  void acceptConnection(std::shared_ptr<TlsConnection> connection, const std::string& address,
                        const std::optional<Bytes>& key);
  void linkClosed(const std::shared_ptr<Link>& link);
  void closePending();
  void removePending(const std::shared_ptr<Link>& link);
  bool isSession(const std::shared_ptr<Link>& link) const { return link && link == session_.link; }
  void closeLater(const std::shared_ptr<Link>& link, double seconds);

  // Keys, first messages and pairing (host_handshake.cpp).
  std::optional<Bytes> keyFor(const std::string& peer) const;
  // Whether a connection from `peer` may become pending; may close another pending link.
  bool makeRoom(const std::string& peer);
  // By value: enrolling and browsing replace the link's packet handler that holds them.
  void handlePendingPacket(const std::shared_ptr<Link>& link, std::string address,
                           std::optional<Bytes> key, const Packet& packet);
  void enrol(const std::shared_ptr<Link>& link, const std::string& address, const Control& message);
  void browse(const std::shared_ptr<Link>& link);
  void beginSession(const std::shared_ptr<Link>& link, const std::optional<Bytes>& key,
                    const std::optional<ViewerPreferences>& preferences);
  void chooseFirstDisplay();
  static void closeOnAnyPacket(const std::shared_ptr<Link>& link);

  // Session messages (host_dispatch.cpp).
  void handleSessionPacket(const Packet& packet);
  void handleControl(const Control& message);
  static bool isRestricted(const Control& message);
  void changePreferences(const ViewerPreferences& preferences);
  void handleViewport(const Control::Viewport& viewport);
  void handleInput(const Control& message);
  void handleClipboardRequest(const Control::RequestClipboard& request);
  void handleSetClipboard(const Control::SetClipboard& request);
  void sendIssue(IssueScope scope, const std::string& message);
  void setObserving(bool on);

  // Forwarding the viewer's voice (host_voice.cpp).
  void startForwarding();
  void confirmForwarding(std::uint64_t route);
  void stopForwarding();
  void pressVoiceShortcut();
  void checkVoice();  // the clock's voice health and silence step

  // The capture pipeline, displays and reports (host_video.cpp).
  void startDesktop(bool welcome);
  void pipelineOutput(std::uint64_t generation, Packet packet, std::function<void()> completion);
  void pipelineFailed(std::uint64_t generation, const std::string& message);
  // Moves the session to the main display when the shown one went away; `welcome` when the
  // session's welcome is still to be sent.
  bool movedToMain(bool welcome);
  bool shownDisplayGone();  // not active, or no longer the selection's display
  void measured(double ageMS, int inFlight, double now);
  void selectDisplay(const DisplayTarget& target, int width, int height, bool initial);
  void finishSwitch(std::shared_ptr<Link> link, bool initial);
  void sendMonitors();
  void sendCursor(bool force);
  void sendCursorPoint(const DisplayPoint& point);
  void watchDisplays();    // the clock's display watch
  void watchScreenSize();  // the clock's screen size watch
  void sendReport();       // the clock's link report
  std::int64_t targetBitrate() const;
  bool detailFlag() const;
  bool selectionIsVirtual();
  void restoreSizing();
  void makeInput(DisplayID display);

  // Reading the access list from the vault, until it has been read (host_loading.cpp).
  void startLoading();
  void readVault();
  void vaultRead(Result<std::optional<Bytes>> read);
  void vaultSlow();
  void vaultGivenUp();

  // Settings and the device list (host_settings.cpp).
  void saved(Result<void> result);  // notices for a setting not written or a file set aside
  Result<void> saveAccess(const AccessList& list);
  void afterAccessEdit(const std::optional<Bytes>& removedKey, bool revokedAll);

  // Notices and the self-test (host_status.cpp).
  void setNotice(std::optional<std::string> text);
  void explainTailnet(TailnetProblem problem);
  void updateAudioHealth();
  void runCheck(int attemptsLeft);
  void printCheck(const std::string& text);

  void send(const Control& message, std::function<void()> completion = {});

  // One viewer's session, from its admission to its end. `endSession` takes its ordered steps
  // (switch and capture cancelled, forwarding stopped, held input released, the pipeline
  // stopped, the viewer told), then resets it to these defaults in one go.
  struct Session {
    std::shared_ptr<Link> link;
    std::optional<Bytes> key;
    std::optional<ViewerPreferences> viewer;
    bool connected = false;
    bool observing = false;
    std::unique_ptr<MacInput> input;
    std::shared_ptr<Desktop> desktop;
    std::unique_ptr<FrameWindow> window;
    Task capture;
    Task switching;  // while a display switch runs
    std::optional<MonitorList> sentMonitors;
    Timer cursorTimer;
    std::optional<DisplayPoint> lastPoint;
    AdaptiveVideo adaptive;
    DisplayRect screenSize;
    std::optional<double> lastReport;
    struct Voice {
      bool forwarding = false;
      bool shortcutSent = false;
      double lastAudio = 0;
      Timer check;  // the forwarding's confirmation
    } voice;
  };

  // While the access list is unread: a read under way (numbered, so a given-up read's late
  // answer is told apart), another wanted after it, its time limits, the slow retry, and why
  // nothing may be saved yet.
  struct Loading {
    bool reading = false;
    std::uint64_t number = 0;
    bool again = false;
    Timer limit;
    Timer bound;
    Timer retry;
    std::string unread;
  };

  HostServices services_;
  MainLoop& loop_;
  std::shared_ptr<ChangeListeners> changeListeners_ = std::make_shared<ChangeListeners>();

  std::optional<std::string> address_;
  bool sharing_ = false;
  bool listening_ = false;
  std::optional<std::string> audioHealth_;
  bool hasScreen_ = false;
  bool hasControl_ = false;
  bool hasAudio_ = false;
  std::optional<std::string> notice_;
  std::optional<TailnetProblem> tailnetProblem_;
  std::optional<std::string> tailnetNotice_;  // the notice explainTailnet set
  std::shared_ptr<SelfTest> test_;
  std::optional<Bytes> secret_;
  std::shared_ptr<Ingress> ingress_;
  // A stopped listener whose relays still carry goodbyes, and who waits for it.
  std::shared_ptr<Ingress> leaving_;
  std::vector<std::function<void()>> afterStop_;
  std::vector<PendingLink> pending_;
  Session session_;
  Timer clock_;
  std::optional<double> lastCheck_;
  bool checking_ = false;
  std::uint64_t routeID_ = 0;
  std::optional<Invitation> invitation_;
  AccessList access_;
  bool allowResize_ = false;
  bool loaded_ = false;
  std::uint64_t generation_ = 0;
  bool preferPavoMain_ = false;
  bool allowPavoDisplay_ = false;
  bool allowPavoPrimary_ = false;

  // Links told goodbye, each closed 1 s later at the latest.
  std::map<Link*, Timer> farewells_;
  Timer checkRetry_;
  Loading loading_;
};

}  // namespace pavo
