#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pavo::testing {

// The sound servers the route is tested against, both spoken to in the PulseAudio protocol.
enum class SoundServer { pulseAudio, pipeWire };
const char* nameOf(SoundServer server);
// Shown by gtest and ctest instead of the value's bytes.
void PrintTo(SoundServer server, std::ostream* out);

// A private sound server in a runtime directory of its own, carrying the loopback device and a
// stand-in microphone "test_mic" (a null sink's monitor, remapped) that starts as the default
// source: a PulseAudio daemon, or PipeWire with WirePlumber and pipewire-pulse on a session bus
// of their own. Its processes are ended by their PIDs when the object goes.
class PulseDaemon {
 public:
  static constexpr const char* microphone = "test_mic";

  explicit PulseDaemon(SoundServer kind = SoundServer::pulseAudio);
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // Empty when the daemon did not come up; the reason is in `failure`.
  bool running() const { return failure.empty(); }
  std::string failure;
  const std::string& server() const { return server_; }
  const std::filesystem::path& directory() const { return directory_; }

  SoundServer kind() const { return kind_; }
  // The server goes away at once, as in a crash.
  void kill();
  // pactl against this daemon; its output, or none when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& arguments) const;
  std::optional<std::string> defaultSource() const;
  // Sets the default source and waits (at most 5 s) until the server reports it.
  bool switchDefaultSource(const std::string& name) const;
  bool hasSource(const std::string& name) const;
  // The index of the module that made the source, from `pactl list sources`.
  std::optional<std::string> moduleOf(const std::string& source) const;

 private:
  void startPulseAudio();
  void startPipeWire();
  // Waits until `test_mic` is the default source the server reports.
  void settle();

  SoundServer kind_;
  std::filesystem::path directory_;
  std::string server_;
  std::vector<pid_t> pids_;  // in start order; ended in reverse
};

// A process started with posix_spawn and ended by its PID (SIGKILL when asked).
class Spawned {
 public:
  Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::filesystem::path& output);
  ~Spawned() { kill(); }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  void kill(int signal = 9);
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace pavo::testing
