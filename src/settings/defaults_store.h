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
// reads as empty and is left alone until the next write. A value of the wrong type reads as
// absent. Main thread only.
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
  // Writes are not checked: a failure keeps the previous file and the setting is not saved.
  void setHosting(bool on) { store(hostingKey, on); }
  void setAllowResize(bool on) { store(allowResizeKey, on); }
  void setPreferPavoMain(bool on) { store(preferPavoMainKey, on); }
  void setAllowPavoDisplay(bool on) { store(allowPavoDisplayKey, on); }
  void setAllowPavoPrimary(bool on) { store(allowPavoPrimaryKey, on); }

  // The voice shortcut's modifiers byte; anything but an integer from 0 to 255 reads as 8.
  std::uint8_t skyMods() const;
  void setSkyMods(std::uint8_t modifiers) { store(skyModsKey, modifiers); }

  // UID of the microphone to give back after voice forwarding.
  std::optional<std::string> previousMic() const { return optionalString(previousMicKey); }
  void setPreviousMic(const std::string& uid) { store(previousMicKey, uid); }
  void removePreviousMic() { static_cast<void>(remove(previousMicKey)); }

 private:
  nlohmann::json read() const;
  std::optional<nlohmann::json> value(std::string_view key) const;
  Result<void> write(const nlohmann::json& object) const;
  void store(std::string_view key, nlohmann::json value) {
    static_cast<void>(set(key, std::move(value)));
  }

  std::filesystem::path file_;
};

}  // namespace pavo
