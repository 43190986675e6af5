#include "control/host_journal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
  host_.onChange = [this] { observe(); };
  observe();
}

HostJournal::~HostJournal() {
  host_.onChange = [] {};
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
    sink_(now.session ? "Session started: " + deviceText(*now.session) : "Session started.");
  } else if (!now.connected && wasConnected) {
    sink_(seen_->session ? "Session ended: " + deviceText(*seen_->session) : "Session ended.");
  }
  const bool hadCode = seen_ && seen_->code;
  if (now.code && !hadCode) sink_("Pairing code shown.");
  if (!now.code && hadCode) sink_("Pairing code closed.");
}

// The list read from the keyring is told as a count; edits after it one device at a time.
void HostJournal::tellDevices(const Seen& now) {
  if (!now.loaded) return;
  if (!seen_ || !seen_->loaded) {
    sink_("Paired devices: " + std::to_string(now.devices.size()) +
          (now.earlierKey ? ", and the earlier builds’ key" : ""));
    return;
  }
  for (const auto& device : seen_->devices) {
    if (!holds(now.devices, device)) sink_("Device removed: " + deviceText(device));
  }
  for (const auto& device : now.devices) {
    if (!holds(seen_->devices, device)) sink_("Device added: " + deviceText(device));
  }
  if (seen_->earlierKey && !now.earlierKey) sink_("Earlier builds’ key removed.");
}

void HostJournal::tellStatus(const Seen& now) {
  if (!seen_ || seen_->status != now.status) sink_("Status: " + now.status);
  const bool wasListening = seen_ && seen_->listening;
  if (now.listening && !wasListening) sink_("Listening at " + host_.address().value_or("?") + ".");
  if (!now.listening && wasListening) sink_("Stopped listening.");
  if (now.notice && (!seen_ || seen_->notice != now.notice)) sink_("Notice: " + *now.notice);
  auto rows = readiness(host_).rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (seen_ && seen_->ready[i] == now.ready[i]) continue;
    sink_(rows[i].title + (now.ready[i] ? ": ready" : ": not ready"));
  }
}

void HostJournal::tellVoice(const Seen& now) {
  if (!now.voice) {
    if (seen_ && seen_->voice) sink_("Voice stopped: " + *seen_->voice);
    voiceTold_.reset();
    return;
  }
  double at = loop_.uptime();
  if (now.voice == voiceTold_ || (voiceTold_ && at - voiceToldAt_ < voiceInterval)) return;
  sink_("Voice: " + *now.voice);
  voiceTold_ = now.voice;
  voiceToldAt_ = at;
}

void writeStandardErrorLine(const std::string& line) {
  std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace pavo
