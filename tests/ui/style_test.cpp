// The app's one look: every text colour against every background it is drawn on, by the WCAG
// contrast ratio, and the windows drawn the same whatever the system's light or dark choice.
#include <QApplication>
#include <QPalette>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "ui/style.h"
#include "ui/ui_fixture.h"

namespace pavo::testing {
namespace {

namespace style = ui::style;

// `top` painted over the opaque `below`.
QColor over(const QColor& top, const QColor& below) {
  double a = top.alphaF();
  auto mix = [a](double high, double low) { return high * a + low * (1 - a); };
  return QColor::fromRgbF(static_cast<float>(mix(top.redF(), below.redF())),
                          static_cast<float>(mix(top.greenF(), below.greenF())),
                          static_cast<float>(mix(top.blueF(), below.blueF())));
}

double luminance(const QColor& color) {
  auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
         0.0722 * linear(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  double high = std::max(luminance(a), luminance(b));
  double low = std::min(luminance(a), luminance(b));
  return (high + 0.05) / (low + 0.05);
}

struct Pair {
  const char* text;
  QColor color;
  const char* background;
  std::vector<QColor> layers;  // painted over the window's background, in order
};

// Where each text is drawn: the host window's panels and buttons, the dialog (on the same
// gradient) and the confirmation and pop-up lists (on the palette's window colour).
std::vector<Pair> pairs() {
  QColor hover(255, 255, 255, 58);  // QPushButton:hover in style::sheet()
  return {
      {"text", style::text(), "window", {}},
      {"text", style::text(), "panel", {style::panelFill()}},
      {"text", style::text(), "button on panel", {style::panelFill(), style::buttonFill()}},
      {"text", style::text(), "hovered button on panel", {style::panelFill(), hover}},
      {"secondary text", style::secondaryText(), "window", {}},
      {"secondary text", style::secondaryText(), "panel", {style::panelFill()}},
      {"secondary text",
       style::secondaryText(),
       "button on panel",
       {style::panelFill(), style::buttonFill()}},
      {"disabled text", style::disabledText(), "window", {}},
      {"disabled text", style::disabledText(), "panel", {style::panelFill()}},
      {"disabled text",
       style::disabledText(),
       "disabled button on panel",
       {style::panelFill(), style::disabledButtonFill()}},
      {"link (accent)", style::accent(), "window", {}},
      {"link (accent)", style::accent(), "panel", {style::panelFill()}},
      {"on accent", style::onAccent(), "prominent button", {style::accent()}},
      {"Revoke All Devices", style::destructive(), "button", {style::buttonFill()}},
      {"Revoke All Devices", style::destructive(), "hovered button", {style::destructiveHover()}},
  };
}

TEST(UiStyle, EveryTextReadsAtLeastFourAndAHalfToOne) {
  std::printf("%-20s %-26s %8s %8s %8s\n", "text", "background", "top", "bottom", "palette");
  for (const auto& pair : pairs()) {
    double ratios[3];
    int i = 0;
    for (QColor base : {style::gradientTop(), style::gradientBottom(),
                        style::palette().color(QPalette::Window)}) {
      for (const auto& layer : pair.layers) base = over(layer, base);
      ratios[i] = contrast(over(pair.color, base), base);
      EXPECT_GE(ratios[i], 4.5) << pair.text << " on " << pair.background << " #" << i;
      ++i;
    }
    std::printf("%-20s %-26s %7.2f:1 %6.2f:1 %6.2f:1\n", pair.text, pair.background, ratios[0],
                ratios[1], ratios[2]);
  }
  // The palette's own text roles, for what the style sheet leaves to the style.
  QPalette palette = style::palette();
  for (auto group : {QPalette::Active, QPalette::Disabled}) {
    for (auto [text, background] : {std::pair{QPalette::WindowText, QPalette::Window},
                                    {QPalette::Text, QPalette::Base},
                                    {QPalette::ButtonText, QPalette::Button},
                                    {QPalette::HighlightedText, QPalette::Highlight},
                                    {QPalette::PlaceholderText, QPalette::Base}}) {
      QColor below = palette.color(group, background);
      EXPECT_GE(contrast(over(palette.color(group, text), below), below), 4.5)
          << group << " " << text;
    }
  }
}

// A light and a dark system palette, as a desktop's colour scheme would set them.
QPalette systemPalette(bool dark) {
  QPalette palette(dark ? QColor(53, 53, 53) : QColor(239, 239, 239));
  palette.setColor(QPalette::Window, dark ? QColor(53, 53, 53) : QColor(239, 239, 239));
  palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
  palette.setColor(QPalette::Base, dark ? QColor(42, 42, 42) : Qt::white);
  palette.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
  palette.setColor(QPalette::Button, dark ? QColor(53, 53, 53) : QColor(239, 239, 239));
  palette.setColor(QPalette::ButtonText, dark ? Qt::white : Qt::black);
  return palette;
}

class UiLook : public UiTest {
 protected:
  ~UiLook() override { QApplication::setPalette(original_); }

  // The host window, Devices & Settings and a confirmation, as drawn.
  std::vector<QImage> drawn() {
    std::vector<QImage> images{window().grab().toImage()};
    QDialog& dialog = openSettings();
    images.push_back(dialog.grab().toImage());
    button(dialog, "Revoke All Devices")->click();
    images.push_back(confirmation()->grab().toImage());
    confirmation()->reject();
    dialog.reject();
    deleteLater();
    return images;
  }

  QPalette original_ = QApplication::palette();
};

TEST_F(UiLook, TheWindowsLookTheSameInALightAndADarkDesktop) {
  start();
  makeUi();
  QApplication::setPalette(systemPalette(false));
  auto light = drawn();
  QApplication::setPalette(systemPalette(true));
  auto dark = drawn();
  ASSERT_EQ(light.size(), dark.size());
  for (std::size_t i = 0; i < light.size(); ++i) EXPECT_TRUE(light[i] == dark[i]) << i;
  // And in the app's colours, not the system's.
  QDialog& dialog = openSettings();
  EXPECT_EQ(dialog.palette().color(QPalette::Window), style::palette().color(QPalette::Window));
  EXPECT_EQ(dialog.findChild<QAbstractButton*>("revokeAll")->property("kind"), "destructive");
}

}  // namespace
}  // namespace pavo::testing
