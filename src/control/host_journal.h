#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/access_list.h"
#include "host/host_model.h"
#include "runtime/main_loop.h"

namespace pavo {

// How much a journal line matters, as sd-daemon's prefixes number it.
enum class JournalPriority { error = 3, warning = 4, info = 6 };

// What the host window shows, told as one line per change, so the journal of the user service
// says what happened in either mode. Only the window's own texts and devices' names and
// addresses: never a key, a pairing code or a clipboard text. Errors: a notice while the host
// should listen and cannot; warnings: other notices, a readiness row not met, listening
// stopped; the rest (status, sessions, pairing, devices, voice) is information.
class HostJournal {
 public:
  // The voice health line changes every clock step; the journal takes one in this many seconds.
  static constexpr double voiceInterval = 10.0;
  using Sink = std::function<void(JournalPriority, const std::string&)>;

  // Listens to the host's changes for as long as it lives, and tells the state it finds first.
  HostJournal(MainLoop& loop, HostModel& host, Sink sink);
  ~HostJournal();
  HostJournal(const HostJournal&) = delete;
  HostJournal& operator=(const HostJournal&) = delete;

 private:
  // What the last look saw; none before the first look.
  struct Seen {
    std::string status;
    bool listening = false;
    std::optional<std::string> notice;
    std::optional<Device> session;
    bool connected = false;
    bool code = false;
    bool loaded = false;
    std::vector<Device> devices;
    bool earlierKey = false;
    std::vector<bool> ready;
    std::optional<std::string> voice;
  };

  void observe();
  void tellStatus(const Seen& now);
  void tellSession(const Seen& now);
  void tellDevices(const Seen& now);
  void tellVoice(const Seen& now);
  Seen look() const;
  void tell(const std::string& line, JournalPriority priority = JournalPriority::info);

  MainLoop& loop_;
  HostModel& host_;
  Sink sink_;
  std::optional<Seen> seen_;
  std::optional<std::string> voiceTold_;
  double voiceToldAt_ = 0;
  ChangeListeners::Subscription changes_;
};

}  // namespace pavo
