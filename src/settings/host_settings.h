#pragma once

namespace pavo {

// The user settings the host controller keeps in fields, as read at its creation. The voice
// shortcut's modifiers are read afresh at every press instead (DefaultsStore::skyMods).
struct HostSettings {
  bool hosting = true;
  bool allowResize = false;
  bool preferPavoMain = false;
  bool allowPavoDisplay = false;
  bool allowPavoPrimary = false;
  bool operator==(const HostSettings&) const = default;
};

}  // namespace pavo
