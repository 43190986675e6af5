#pragma once

#include <QFrame>
#include <string>

#include "host/host_model.h"
#include "runtime/main_loop.h"

class QLabel;
class QPushButton;

namespace pavo::ui {

// The middle of the host window: the live pairing code as a QR image with its countdown, else
// the connected device, else the way to pair one.
class PairingPanel final : public QFrame {
 public:
  static constexpr int codeSide = 176;

  PairingPanel(HostModel& model, MainLoop& loop, QWidget* parent);

  void refresh();
  // What "Show pairing code" does: a new code unless one is live, and focus on "Hide code".
  void showPairingCode();
  // A code is on screen.
  bool codeShown() const { return !shownCode_.empty(); }

 private:
  QWidget* makeCodePage();
  QWidget* makeConnectedPage();
  QWidget* makePairPage();
  QWidget* page(QLabel*& symbol, const QString& title, const QString& text);
  bool showCode();
  void hideCode();
  void updateSecondsLeft();

  HostModel& model_;
  MainLoop& loop_;
  QWidget* codePage_ = nullptr;
  QWidget* connectedPage_ = nullptr;
  QWidget* pairPage_ = nullptr;
  QLabel* qr_ = nullptr;
  QLabel* secondsLeft_ = nullptr;
  QLabel* connectedSymbol_ = nullptr;
  QLabel* pairSymbol_ = nullptr;
  QPushButton* showButton_ = nullptr;
  QPushButton* hideButton_ = nullptr;
  std::string shownCode_;
  Timer countdown_;
  bool forwardingShown_ = false;
};

}  // namespace pavo::ui
