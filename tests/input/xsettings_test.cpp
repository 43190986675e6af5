/*
 * Checks xsettingsInteger() against properties built by XsettingsBytes: it must find an integer by
 * its exact name in both byte orders, and return nothing for a missing, mistyped or damaged
 * setting.
 */
#include "input/x11/xsettings.h"

#include <gtest/gtest.h>

#include "input/xsettings_bytes.h"

namespace pavo {
namespace {

using testing::XsettingsBytes;

TEST(Xsettings, FindsTheIntegerAmongOtherSettingsInEitherByteOrder) {
  for (bool bigEndian : {false, true}) {
    // The wanted integer comes last, so the reader has to step over a padded text, a color and
    // another integer to reach it.
    auto bytes = XsettingsBytes(bigEndian)
                     .text("Net/ThemeName", "Adwaita")
                     .color("Gtk/Color")
                     .integer("Net/CursorBlinkTime", 1200)
                     .integer("Net/DoubleClickTime", 250)
                     .bytes();
    EXPECT_EQ(xsettingsInteger(bytes, "Net/DoubleClickTime"), 250) << bigEndian;
    EXPECT_EQ(xsettingsInteger(bytes, "Net/CursorBlinkTime"), 1200) << bigEndian;
    EXPECT_EQ(xsettingsInteger(bytes, "Net/ThemeName"), std::nullopt) << bigEndian;
    // A mere prefix of a stored name must not match.
    EXPECT_EQ(xsettingsInteger(bytes, "Net/DoubleClick"), std::nullopt) << bigEndian;
  }
}

TEST(Xsettings, MalformedPropertiesGiveNothing) {
  auto bytes =
      XsettingsBytes().text("Net/ThemeName", "Adwaita").integer("Net/DoubleClickTime", 250).bytes();
  EXPECT_EQ(xsettingsInteger({}, "Net/DoubleClickTime"), std::nullopt);
  // Every truncation falls short of the value or of a length it promises.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    std::span<const std::uint8_t> cut(bytes.data(), size);
    EXPECT_EQ(xsettingsInteger(cut, "Net/DoubleClickTime"), std::nullopt) << size;
  }
  auto unknownType = bytes;
  // Byte 12 follows the 12-byte header and is the first setting's type. An unknown type has no
  // known length, so the integer behind it cannot be located.
  unknownType[12] = 9;
  EXPECT_EQ(xsettingsInteger(unknownType, "Net/DoubleClickTime"), std::nullopt);
}

}  // namespace
}  // namespace pavo
