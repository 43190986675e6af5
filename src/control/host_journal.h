#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/access_list.h"
#include "host/host_model.h"
#include "runtime/main_loop.h"

namespace pavo {

// What the host window would show, told as one line per change for a host without windows,
// so the journal of the user service says what happened. Only the window's own texts and
// devices' names and addresses: never a key, a pairing code or a clipboard text.
class HostJournal {
 public:
  // The voice health line changes every clock step; the journal takes one in this many seconds.
  static constexpr double voiceInterval = 10.0;
  using Sink = std::function<void(const std::string&)>;

  // Takes over `host.onChange` for as long as it lives, and tells the state it finds first.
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

  MainLoop& loop_;
  HostModel& host_;
  Sink sink_;
  std::optional<Seen> seen_;
  std::optional<std::string> voiceTold_;
  double voiceToldAt_ = 0;
};

// The sink of a host without windows: one line on standard error in one write.
void writeStandardErrorLine(const std::string& line);

}  // namespace pavo
