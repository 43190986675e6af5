/*
 * Answers the voice route's questions over one PulseConnection, which is replaced when it dies.
 * Default-source reports start on the connection's loop thread and are posted through the mailbox,
 * so `known_` is touched on the main loop alone. Direct reads update it at once, and the
 * connection number with the report order decides which news is newer.
 */
#include "voice/linux/pulse_audio_system.h"

#include <chrono>
#include <thread>
#include <utility>

#include "voice/linux/pulse_output.h"
#include "voice/linux/pulse_requests.h"

namespace pavo {

void PulseAudioSystem::Known::take(std::uint64_t fromConnection, std::uint64_t at,
                                   std::optional<std::string> value) {
  // Connection 2 with order 1 replaces connection 1 with order 9, but order 5 after order 6 of one
  // connection is dropped. Equal orders are dropped too: a direct read's answer also arrives
  // through the mailbox.
  if (fromConnection < connection || (fromConnection == connection && at <= order)) return;
  connection = fromConnection;
  order = at;
  name = std::move(value);
}

PulseAudioSystem::PulseAudioSystem(MainLoop& loop, std::string server)
    : server_(std::move(server)), mailbox_(loop) {}

// The mailbox goes first: nothing from the loop thread reaches the main loop after this.
PulseAudioSystem::~PulseAudioSystem() {
  mailbox_.close();
  connection_.reset();
}

PulseConnection* PulseAudioSystem::connection() {
  if (connection_ && connection_->alive()) return connection_.get();
  connection_.reset();
  auto opened = PulseConnection::open(server_);
  if (!opened) return nullptr;
  connection_ = std::move(*opened);
  // Only successful opens are counted, from 1, so the initial 0 in `known_` matches no connection.
  auto number = ++connections_;
  // Weak, so a posted report that runs after this object is gone finds nothing to update.
  std::weak_ptr<Known> known = known_;
  connection_->watchDefaultSource([sender = mailbox_.sender(), known, number](
                                      std::uint64_t order, std::optional<std::string> name) {
    sender.post([known, number, order, name = std::move(name)] {
      if (auto shared = known.lock()) shared->take(number, order, name);
    });
  });
  return connection_.get();
}

std::vector<std::string> PulseAudioSystem::allDevices() {
  std::vector<std::string> names;
  auto* live = connection();
  if (!live) return names;
  for (auto& device : pulse::sources(*live).value_or(std::vector<pulse::Device>{})) {
    names.push_back(std::move(device.name));
  }
  return names;
}

std::optional<std::string> PulseAudioSystem::defaultInput() {
  auto* live = connection();
  if (!live) return std::nullopt;
  auto read = live->readDefaultSource();
  if (!read) return std::nullopt;
  known_->take(connections_, read->order, read->name);
  return read->name;
}

std::optional<std::string> PulseAudioSystem::lastKnownDefaultInput() {
  // Does not connect. After a reconnect it gives none until the new connection's first report is
  // taken, since the old name may be out of date.
  if (!reachable() || known_->connection != connections_) return std::nullopt;
  return known_->name;
}

// The switch is read back, so the reports in flight from before it cannot hide it. Under
// PipeWire the session manager applies it a moment later: the read-back waits for that.
bool PulseAudioSystem::setDefaultInput(const std::string& device) {
  auto* live = connection();
  if (!live || !pulse::setDefaultSource(*live, device)) return false;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration<double>(PulseConnection::timeoutSeconds);
  for (;;) {
    auto current = defaultInput();
    if (current == device) return true;
    // A failed read, or a server with no default source, ends the wait at once; a different name
    // is retried until the deadline.
    if (!current || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<std::unique_ptr<VoiceOutput>> PulseAudioSystem::createOutput(
    std::shared_ptr<VoiceBuffer> buffer) {
  // Called also to refresh `connection_`, which the output is created on.
  auto* live = connection();
  if (!live) return PavoError{"Couldn’t create the voice stream."};
  auto output = PulseOutput::create(connection_, std::move(buffer));
  if (!output) return output.error();
  return std::unique_ptr<VoiceOutput>(std::move(*output));
}

}  // namespace pavo
