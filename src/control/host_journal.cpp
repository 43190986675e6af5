#include "control/host_journal.h"

#include <algorithm>

#include "host/host_status_text.h"

namespace pavo {
namespace {

std::string deviceText(const Device& device) {
  return device.name + " (" + device.address + ")";
}

bool holds(const std::vector<Device>& devices, const Device& device) {
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

}  // namespace

HostJournal::HostJournal(MainLoop& loop, HostModel& host, Sink sink)
    : loop_(loop), host_(host), sink_(std::move(sink)) {
  changes_ = host_.onChange([this] { observe(); });
  observe();
}

HostJournal::~HostJournal() = default;

void HostJournal::tell(const std::string& line, JournalPriority priority) {
  sink_(priority, line);
}

HostJournal::Seen HostJournal::look() const {
  Seen now{statusText(host_),
           host_.listening(),
           host_.notice(),
           host_.sessionDevice(),
           host_.connected(),
           host_.invitation().has_value(),
           host_.loaded(),
           host_.access().devices,
           host_.access().previousBuild.has_value(),
           {},
           host_.audioHealth()};
  for (const auto& row : readiness(host_).rows()) now.ready.push_back(row.met);
  return now;
}

void HostJournal::observe() {
  Seen now = look();
  tellSession(now);
  tellDevices(now);
  tellStatus(now);
  tellVoice(now);
  seen_ = std::move(now);
}

void HostJournal::tellSession(const Seen& now) {
  const bool wasConnected = seen_ && seen_->connected;
  if (now.connected && !wasConnected) {
    tell(now.session ? "Session started: " + deviceText(*now.session) : "Session started.");
  } else if (!now.connected && wasConnected) {
    tell(seen_->session ? "Session ended: " + deviceText(*seen_->session) : "Session ended.");
  }
  const bool hadCode = seen_ && seen_->code;
  if (now.code && !hadCode) tell("Pairing code shown.");
  if (!now.code && hadCode) tell("Pairing code closed.");
}

// The list read from the keyring is told as a count; edits after it one device at a time.
void HostJournal::tellDevices(const Seen& now) {
  if (!now.loaded) return;
  if (!seen_ || !seen_->loaded) {
    tell("Paired devices: " + std::to_string(now.devices.size()) +
         (now.earlierKey ? ", and the earlier builds’ key" : ""));
    return;
  }
  for (const auto& device : seen_->devices) {
    if (!holds(now.devices, device)) tell("Device removed: " + deviceText(device));
  }
  for (const auto& device : now.devices) {
    if (!holds(seen_->devices, device)) tell("Device added: " + deviceText(device));
  }
  if (seen_->earlierKey && !now.earlierKey) tell("Earlier builds’ key removed.");
}

void HostJournal::tellStatus(const Seen& now) {
  if (!seen_ || seen_->status != now.status) tell("Status: " + now.status);
  const bool wasListening = seen_ && seen_->listening;
  if (now.listening && !wasListening) tell("Listening at " + host_.address().value_or("?") + ".");
  if (!now.listening && wasListening) tell("Stopped listening.", JournalPriority::warning);
  if (now.notice && (!seen_ || seen_->notice != now.notice)) {
    // Hosting on and an address, yet no listener: the notice says why nobody can connect.
    const bool failing = host_.sharing() && host_.address() && !now.listening;
    tell("Notice: " + *now.notice, failing ? JournalPriority::error : JournalPriority::warning);
  }
  auto rows = readiness(host_).rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (seen_ && seen_->ready[i] == now.ready[i]) continue;
    tell(rows[i].title + (now.ready[i] ? ": ready" : ": not ready"),
         now.ready[i] ? JournalPriority::info : JournalPriority::warning);
  }
}

void HostJournal::tellVoice(const Seen& now) {
  if (!now.voice) {
    if (seen_ && seen_->voice) tell("Voice stopped: " + *seen_->voice);
    voiceTold_.reset();
    return;
  }
  double at = loop_.uptime();
  if (now.voice == voiceTold_ || (voiceTold_ && at - voiceToldAt_ < voiceInterval)) return;
  tell("Voice: " + *now.voice);
  voiceTold_ = now.voice;
  voiceToldAt_ = at;
}

}  // namespace pavo
