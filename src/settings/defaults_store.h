#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "settings/host_settings.h"
#include "wire/pavo_error.h"

namespace pavo {

// The user defaults: one JSON object in $XDG_CONFIG_HOME/pavo-host/defaults.json. Every read
// takes the file as it is now and every write replaces it atomically (temporary file, then
// rename), keeping keys this program does not know. A missing, unreadable or corrupt file
// reads as empty; the next write moves an unreadable one aside (defaults.json.unreadable-TIME)
// instead of replacing it, and fails when it cannot. A value of the wrong type reads as absent.
// Main thread only.
class DefaultsStore {
 public:
  static constexpr std::string_view hostingKey = "hosting";
  static constexpr std::string_view allowResizeKey = "allowResize";
  static constexpr std::string_view preferPavoMainKey = "preferPavoMain";
  static constexpr std::string_view allowPavoDisplayKey = "allowPavoDisplay";
  static constexpr std::string_view allowPavoPrimaryKey = "allowPavoPrimary";
  static constexpr std::string_view skyModsKey = "skyMods";
  static constexpr std::string_view previousMicKey = "previousMic";
  // Control, the voice shortcut's modifier when none valid is stored.
  static constexpr std::uint8_t defaultSkyMods = 8;

  explicit DefaultsStore(std::filesystem::path file);
  // The store at the standard location of the current user.
  static DefaultsStore standard();
  // $XDG_CONFIG_HOME (when absolute) or ~/.config, then pavo-host/defaults.json.
  static std::filesystem::path standardPath();

  const std::filesystem::path& path() const { return file_; }
  // Where the last write moved an unreadable file, once; none when it moved nothing.
  std::optional<std::filesystem::path> takeSetAside();

  // Typed reads; none when the key is absent or holds another type.
  std::optional<bool> optionalBool(std::string_view key) const;
  std::optional<std::int64_t> optionalInteger(std::string_view key) const;
  std::optional<std::string> optionalString(std::string_view key) const;
  // The Boolean accessor: absent or not a Boolean reads as false.
  bool boolean(std::string_view key) const { return optionalBool(key).value_or(false); }

  Result<void> set(std::string_view key, nlohmann::json value);
  Result<void> remove(std::string_view key);

  // The controller's settings. `hosting` defaults to true, the others to false.
  HostSettings settings() const;
  // A failure keeps the previous file; the setting is then not saved.
  Result<void> setHosting(bool on) { return set(hostingKey, on); }
  Result<void> setAllowResize(bool on) { return set(allowResizeKey, on); }
  Result<void> setPreferPavoMain(bool on) { return set(preferPavoMainKey, on); }
  Result<void> setAllowPavoDisplay(bool on) { return set(allowPavoDisplayKey, on); }
  Result<void> setAllowPavoPrimary(bool on) { return set(allowPavoPrimaryKey, on); }

  // The voice shortcut's modifiers byte; anything but an integer from 0 to 255 reads as 8.
  std::uint8_t skyMods() const;
  Result<void> setSkyMods(std::uint8_t modifiers) { return set(skyModsKey, modifiers); }

  // UID of the microphone to give back after voice forwarding.
  std::optional<std::string> previousMic() const { return optionalString(previousMicKey); }
  Result<void> setPreviousMic(const std::string& uid) { return set(previousMicKey, uid); }
  void removePreviousMic() { static_cast<void>(remove(previousMicKey)); }

 private:
  struct Contents {
    nlohmann::json object;
    // The file is there but gave no JSON object.
    bool unreadable = false;
  };

  nlohmann::json read() const;
  Contents readFile() const;
  std::optional<nlohmann::json> value(std::string_view key) const;
  Result<void> write(const Contents& contents);
  std::filesystem::path asidePath() const;

  std::filesystem::path file_;
  std::optional<std::filesystem::path> setAside_;
};

}  // namespace pavo
