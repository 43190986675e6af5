/*
 * Looks up one integer setting in a raw XSETTINGS property, and fetches that property from the X
 * server. readXsettings copies the bytes from the selection owner's window; xsettingsInteger walks
 * such bytes front to back through a Reader, whose offset moves past a field only when enough
 * bytes remain. Entries vary in length, so those before the match must be stepped through field by
 * field, and a truncated or unknown one ends the search without a value.
 */
#include "input/x11/xsettings.h"

#include "x11/x_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstddef>

namespace pavo {
namespace {

// Reads the property's fields in the byte order its first byte names.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, bool bigEndian)
      : bytes_(bytes), bigEndian_(bigEndian) {}

  bool skip(std::size_t count) {
    // Compares against the bytes left instead of adding to the offset, so a huge count cannot wrap
    // around; offset_ never passes the end.
    if (bytes_.size() - offset_ < count) return false;
    offset_ += count;
    return true;
  }
  std::optional<std::uint32_t> number(std::size_t width) {
    if (bytes_.size() - offset_ < width) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // Takes the most significant byte first: little-endian 13 00 reads index 1, then 0, giving
      // 0x0013.
      std::size_t index = bigEndian_ ? i : width - 1 - i;
      value = (value << 8) | bytes_[offset_ + index];
    }
    offset_ += width;
    return value;
  }
  std::optional<std::string_view> text(std::size_t length) {
    if (bytes_.size() - offset_ < length) return std::nullopt;
    std::string_view value(reinterpret_cast<const char*>(bytes_.data() + offset_), length);
    offset_ += length;
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool bigEndian_;
  std::size_t offset_ = 0;
};

// Rounds up to a multiple of four: 19 gives 20, and 20 stays 20.
constexpr std::size_t padded(std::size_t length) {
  return (length + 3) & ~std::size_t{3};
}

enum SettingType : std::uint32_t { integerType = 0, stringType = 1, colorType = 2 };

}  // namespace

std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> property,
                                             std::string_view name) {
  if (property.empty()) return std::nullopt;
  Reader reader(property, property[0] != 0);
  auto count = (reader.skip(4) && reader.skip(4)) ? reader.number(4) : std::nullopt;
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto type = reader.number(1);
    auto nameLength = (type && reader.skip(1)) ? reader.number(2) : std::nullopt;
    if (!nameLength) return std::nullopt;
    auto settingName = reader.text(*nameLength);
    // After the name come its padding (one byte for a 19-byte name) and the setting's 4-byte
    // change serial.
    if (!settingName || !reader.skip(padded(*nameLength) - *nameLength) || !reader.skip(4)) {
      return std::nullopt;
    }
    if (*type == integerType) {
      auto value = reader.number(4);
      if (!value) return std::nullopt;
      if (*settingName == name) return static_cast<std::int32_t>(*value);
    } else if (*type == stringType) {
      auto length = reader.number(4);
      if (!length || !reader.skip(padded(*length))) return std::nullopt;
    } else if (*type == colorType) {
      if (!reader.skip(8)) return std::nullopt;
    } else {
      // An unknown type has an unknown value length, so the next entry cannot be located.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> readXsettings(Display* display) {
  Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
  Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Window owner = XGetSelectionOwner(display, selection);
  if (owner == None) return {};
  // A settings property is a few kilobytes; 64 KiB is far beyond any real one.
  constexpr long maxWords = 16384;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The owner may vanish at any moment; a failed request then only leaves `data` empty.
  tolerateXErrors();
  int status = XGetWindowProperty(display, owner, settings, 0, maxWords, False, settings, &type,
                                  &format, &count, &after, &data);
  std::vector<std::uint8_t> bytes;
  // A missing property leaves `type` None; format 8 makes `count` a number of bytes.
  if (status == Success && data && type == settings && format == 8)
    bytes.assign(data, data + count);
  if (data) XFree(data);
  return bytes;
}

}  // namespace pavo
