#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pavo::testing {

// A private PulseAudio daemon in a runtime directory of its own, carrying the loopback device
// and a stand-in microphone "test_mic" (a null sink's monitor, remapped) that starts as the
// default source. Ended by its PID when the object goes.
class PulseDaemon {
 public:
  static constexpr const char* microphone = "test_mic";

  PulseDaemon();
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // Empty when the daemon did not come up; the reason is in `failure`.
  bool running() const { return failure.empty(); }
  std::string failure;
  const std::string& server() const { return server_; }
  const std::filesystem::path& directory() const { return directory_; }

  // The daemon goes away at once, as in a crash.
  void kill();
  // pactl against this daemon; its output, or none when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& arguments) const;
  std::optional<std::string> defaultSource() const;
  bool hasSource(const std::string& name) const;
  // The index of the module that made the source, from `pactl list sources`.
  std::optional<std::string> moduleOf(const std::string& source) const;

 private:
  std::filesystem::path directory_;
  std::string server_;
  pid_t pid_ = -1;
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
