/*
 * Sets up and takes down a virtual microphone in two places: modules loaded into the running sound
 * server, and start-up text that loads the same modules at login. Adding loads what is missing,
 * then uses the server's name to choose between a PipeWire drop-in and a marked block in
 * default.pa. Removing clears the files first and unloads the modules after. The same argument
 * builders feed both places, so the live devices and the start-up ones match. Later runs find
 * their block by its markers, so changing a marker orphans blocks already written.
 */
#include "voice/linux/loopback_setup.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "runtime/atomic_file.h"
#include "voice/linux/pulse_connection.h"
#include "voice/linux/pulse_requests.h"
#include "voice/loopback_device.h"

namespace pavo::loopback_setup {
namespace {

constexpr std::string_view nullSink = "module-null-sink";
constexpr std::string_view remapSource = "module-remap-source";
constexpr std::string_view blockStart = "### pavo-host voice device: begin";
constexpr std::string_view blockEnd = "### pavo-host voice device: end";
const PavoError unwritable{"Couldn’t save the sound server’s start-up file."};

// For text placed inside a double-quoted string: `description="A"` becomes `description=\"A\"`.
// The PulseAudio block takes the arguments unescaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// None means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A crash never leaves half a start-up file.
bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  return !writeFileAtomically(path, text, 0644);
}

// The file without our block, and whether it had one.
std::pair<std::string, bool> withoutBlock(const std::string& text) {
  // With "a", the block and "b" on successive lines, "a" and "b" remain on theirs, because the
  // newline after the end marker goes too. A block without an end marker runs to the end of the
  // text.
  auto start = text.find(blockStart);
  if (start == std::string::npos) return {text, false};
  auto end = text.find(blockEnd, start);
  end = end == std::string::npos ? text.size() : end + blockEnd.size();
  if (end < text.size() && text[end] == '\n') ++end;
  return {text.substr(0, start) + text.substr(end), true};
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string pulseaudioBlock(bool includeSystem) {
  std::ostringstream out;
  out << blockStart << "\n";
  // The include sits inside the markers, so taking the block out of a file made here leaves it
  // blank, which `forget` takes as the sign to delete it.
  if (includeSystem) out << ".include /etc/pulse/default.pa\n";
  // Under .nofail a module that cannot load does not stop the script, and .fail restores
  // strictness for lines after the block. The sink is loaded first because the source's master is
  // its monitor.
  out << ".nofail\n"
      << "load-module " << nullSink << " " << sinkArguments() << "\n"
      << "load-module " << remapSource << " " << sourceArguments() << "\n"
      << ".fail\n"
      << blockEnd << "\n";
  return out.str();
}

std::string pipewireText() {
  std::ostringstream out;
  // Dropping the four characters "### " leaves the marker's words for a single-# comment. This
  // file is wholly ours, so it is overwritten and deleted without being read.
  out << "# " << blockStart.substr(4) << " (pavo-host --add-voice-device)\n"
      << "pulse.cmd = [\n"
      << "  { cmd = \"load-module\" args = \"" << nullSink << " " << escaped(sinkArguments())
      << "\" flags = [ \"nofail\" ] }\n"
      << "  { cmd = \"load-module\" args = \"" << remapSource << " " << escaped(sourceArguments())
      << "\" flags = [ \"nofail\" ] }\n"
      << "]\n";
  return out.str();
}

// A failed listing and a missing name both give none, so `add` checks its lists before searching
// them. The result is a copy and outlives a temporary list.
std::optional<pulse::Device> find(const std::optional<std::vector<pulse::Device>>& devices,
                                  std::string_view name) {
  if (!devices) return std::nullopt;
  for (const auto& device : *devices) {
    if (device.name == name) return device;
  }
  return std::nullopt;
}

}  // namespace

// The single quotes hold the property list together and the inner double quotes let the
// description contain spaces.
std::string sinkArguments() {
  return "sink_name=" + std::string(loopback_device::sinkName) +
         " sink_properties='device.description=\"" + std::string(loopback_device::sinkDescription) +
         "\"' format=s16le rate=48000 channels=1 channel_map=mono";
}

// PulseAudio names a sink's monitor after the sink with ".monitor" added, so this only loads once
// the sink exists.
std::string sourceArguments() {
  return "source_name=" + std::string(loopback_device::sourceName) +
         " master=" + std::string(loopback_device::sinkName) +
         ".monitor source_properties='device.description=\"" +
         std::string(loopback_device::sourceDescription) +
         "\"' format=s16le rate=48000 channels=1 channel_map=mono master_channel_map=mono";
}

std::filesystem::path pipewireDropIn(const std::filesystem::path& configHome) {
  return configHome / "pipewire" / "pipewire-pulse.conf.d" / "pavo-voice-device.conf";
}

std::filesystem::path pulseaudioScript(const std::filesystem::path& configHome) {
  return configHome / "pulse" / "default.pa";
}

Result<void> persist(bool pipewire, const std::filesystem::path& configHome) {
  if (pipewire) {
    if (!writeFile(pipewireDropIn(configHome), pipewireText())) return unwritable;
    return {};
  }
  auto path = pulseaudioScript(configHome);
  // The old block is cut out before the new one is appended, so repeated runs leave one block, at
  // the end.
  auto existing = readFile(path);
  // A user's own default.pa replaces the system one, so one we make must include it.
  std::string text = existing ? withoutBlock(*existing).first : std::string();
  // True for no file, a blank one, or one holding only our block. With other lines present the
  // user's script stands on its own, and an include would run the system script as well.
  bool ours = blank(text);
  if (ours) text.clear();
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += pulseaudioBlock(ours);
  if (!writeFile(path, text)) return unwritable;
  return {};
}

// The server kind is not known here, so both places are cleared. Removing a file that does not
// exist is no error.
Result<void> forget(const std::filesystem::path& configHome) {
  std::error_code error;
  std::filesystem::remove(pipewireDropIn(configHome), error);
  if (error) return unwritable;
  auto path = pulseaudioScript(configHome);
  auto existing = readFile(path);
  if (!existing) return {};
  auto [rest, had] = withoutBlock(*existing);
  // Without a block the user's file is not rewritten.
  if (!had) return {};
  // What is left of a file we made is the include alone.
  if (blank(rest)) {
    std::filesystem::remove(path, error);
    return error ? Result<void>(unwritable) : Result<void>();
  }
  if (!writeFile(path, rest)) return unwritable;
  return {};
}

Result<std::string> add(const std::string& server, const std::filesystem::path& configHome) {
  auto opened = PulseConnection::open(server);
  if (!opened) return opened.error();
  auto& connection = **opened;
  const PavoError refused{"The sound server refused the Pavo Sky devices."};
  auto sinks = pulse::sinks(connection);
  auto sources = pulse::sources(connection);
  if (!sinks || !sources) return refused;
  std::string done = "The Pavo Sky microphone is ready.";
  // Both lists were read before any load, and only a missing device is loaded, so a second run
  // makes no duplicates. A refusal returns before any start-up file is touched.
  if (!find(sinks, loopback_device::sinkName)) {
    if (!pulse::loadModule(connection, std::string(nullSink), sinkArguments())) return refused;
  }
  if (!find(sources, loopback_device::sourceName)) {
    if (!pulse::loadModule(connection, std::string(remapSource), sourceArguments())) {
      return refused;
    }
  }
  // PipeWire's pulse server includes "PipeWire" in the name it reports. A name that cannot be read
  // counts as PulseAudio.
  auto name = pulse::serverName(connection).value_or("");
  bool pipewire = name.find("PipeWire") != std::string::npos;
  if (auto saved = persist(pipewire, configHome); !saved) return saved.error();
  return done + (pipewire ? " PipeWire makes it again at every login."
                          : " PulseAudio makes it again at every login.");
}

Result<std::string> remove(const std::string& server, const std::filesystem::path& configHome) {
  // Files go first, so the devices stay away at the next login even if the server cannot be
  // reached now, which still counts as success.
  if (auto forgotten = forget(configHome); !forgotten) return forgotten.error();
  auto opened = PulseConnection::open(server);
  if (!opened) return std::string("The Pavo Sky microphone won’t come back at the next login.");
  auto& connection = **opened;
  const PavoError refused{"The sound server kept the Pavo Sky devices."};
  // The source first: it records from the sink's monitor.
  auto source = find(pulse::sources(connection), loopback_device::sourceName);
  // An invalid owner index means no module made the device, so there is nothing to unload.
  if (source && source->ownerModule != PA_INVALID_INDEX &&
      !pulse::unloadModule(connection, source->ownerModule)) {
    return refused;
  }
  auto sink = find(pulse::sinks(connection), loopback_device::sinkName);
  if (sink && sink->ownerModule != PA_INVALID_INDEX &&
      !pulse::unloadModule(connection, sink->ownerModule)) {
    return refused;
  }
  return std::string("The Pavo Sky microphone is removed.");
}

}  // namespace pavo::loopback_setup
