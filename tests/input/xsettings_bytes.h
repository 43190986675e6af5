/*
 * Assembles the bytes of an XSETTINGS property for tests, in either byte order. The constructor
 * writes a 12-byte header, each chained call appends one setting, and bytes() returns a copy with
 * the count patched in, so a builder can be extended and read again.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pavo::testing {

// Builds an XSETTINGS property the way a settings manager publishes it.
class XsettingsBytes {
 public:
  explicit XsettingsBytes(bool bigEndian = false) : bigEndian_(bigEndian) {
    bytes_ = {static_cast<std::uint8_t>(bigEndian ? 1 : 0), 0, 0, 0};
    number(7, 4);  // serial
    number(0, 4);  // count, filled in by bytes()
  }

  XsettingsBytes& integer(const std::string& name, std::int32_t value) {
    header(0, name);
    number(static_cast<std::uint32_t>(value), 4);
    return *this;
  }
  XsettingsBytes& text(const std::string& name, const std::string& value) {
    header(1, name);
    number(static_cast<std::uint32_t>(value.size()), 4);
    padded(value);
    return *this;
  }
  XsettingsBytes& color(const std::string& name) {
    header(2, name);
    for (int i = 0; i < 4; ++i) number(0xffff, 2);
    return *this;
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> result = bytes_;
    for (int i = 0; i < 4; ++i) {
      // With a count of 3, little-endian puts the 3 in byte 8, and big-endian shifts by 24 first
      // and puts it in byte 11.
      int shift = 8 * (bigEndian_ ? 3 - i : i);
      result[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(count_ >> shift);
    }
    return result;
  }

 private:
  void header(std::uint8_t type, const std::string& name) {
    ++count_;
    bytes_.push_back(type);
    bytes_.push_back(0);
    number(static_cast<std::uint32_t>(name.size()), 2);
    padded(name);
    number(1, 4);  // last-change serial
  }
  void number(std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      int shift = 8 * (bigEndian_ ? width - 1 - i : i);
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  // Pads the whole buffer, which works because every part starts at a multiple of four. A 13-byte
  // name gets three zeros; the length written before it stays 13.
  void padded(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    while (bytes_.size() % 4) bytes_.push_back(0);
  }

  bool bigEndian_;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace pavo::testing
