/*
 * Shows one of three stacked pages, picked from the model's state. The choice is made in refresh()
 * alone; the buttons change the model and then look at which page is visible, so focus moves only
 * if refresh() has already run by then. shownCode_ links the image and the timer: it is non-empty
 * exactly while a QR image is set and the countdown runs.
 */
#include "ui/pairing_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/qr_image.h"
#include "ui/style.h"

namespace pavo::ui {
namespace {

constexpr int symbolSize = 34;

QLabel* title(const QString& text, QWidget* parent) {
  auto* made = style::label(text, parent);
  // Derived from the label's own font, so a 10 pt base gives a 12 pt heading.
  QFont bold = made->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  made->setFont(bold);
  return made;
}

}  // namespace

PairingPanel::PairingPanel(HostModel& model, MainLoop& loop, QWidget* parent)
    : QFrame(parent), model_(model), loop_(loop) {
  setObjectName("panel");
  codePage_ = makeCodePage();
  connectedPage_ = makeConnectedPage();
  pairPage_ = makePairPage();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  for (auto* page : {codePage_, connectedPage_, pairPage_}) layout->addWidget(page);
  // Needs the widgets of all three pages, so it comes after they are built; it also hides the two
  // that do not apply.
  refresh();
}

QWidget* PairingPanel::makeCodePage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  qr_ = new QLabel(page);
  qr_->setObjectName("pairingQR");
  // Named for what it is, never for what it holds.
  qr_->setAccessibleName("Pairing QR code");
  qr_->setStyleSheet("background: white; border-radius: 14px; padding: 12px;");
  layout->addWidget(qr_, 0, Qt::AlignHCenter);
  secondsLeft_ = style::secondaryLabel({}, page);
  secondsLeft_->setObjectName("secondsLeft");
  secondsLeft_->setAlignment(Qt::AlignHCenter);
  layout->addWidget(secondsLeft_);
  hideButton_ = style::button("Hide code", "", page);
  connect(hideButton_, &QPushButton::clicked, this, [this] {
    model_.hideCode();
    // The pressed button is gone with its page; the keyboard carries on where the code was.
    if (showButton_->isVisibleTo(this)) showButton_->setFocus(Qt::TabFocusReason);
  });
  layout->addWidget(hideButton_, 0, Qt::AlignHCenter);
  return page;
}

// The symbol label is handed back through the reference, still without a pixmap. Callers append
// their button to the returned page's horizontal layout, which places it after the texts.
QWidget* PairingPanel::page(QLabel*& symbol, const QString& heading, const QString& text) {
  auto* page = new QWidget(this);
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  symbol = new QLabel(page);
  symbol->setFixedSize(symbolSize, symbolSize);
  layout->addWidget(symbol, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(title(heading, page));
  texts->addWidget(style::secondaryLabel(text, page));
  layout->addLayout(texts, 1);
  return page;
}

QWidget* PairingPanel::makeConnectedPage() {
  auto* made = page(connectedSymbol_, "Device connected", "Only one viewer at a time.");
  auto* disconnect = style::button("Disconnect", "", made);
  connect(disconnect, &QPushButton::clicked, this,
          [this] { model_.endSession(HostModel::endedByHost); });
  made->layout()->addWidget(disconnect);
  connectedSymbol_->setPixmap(
      icons::symbol("display.2", style::accent(), symbolSize, devicePixelRatioF()));
  return made;
}

QWidget* PairingPanel::makePairPage() {
  auto* made = page(pairSymbol_, "Pair a device",
                    "In Pavo Control, tap Scan Pairing Code. Keep the code private.");
  showButton_ = style::button("Show pairing code", "prominent", made);
  connect(showButton_, &QPushButton::clicked, this, [this] { showPairingCode(); });
  made->layout()->addWidget(showButton_);
  pairSymbol_->setPixmap(
      icons::symbol("qrcode.viewfinder", style::accent(), symbolSize, devicePixelRatioF()));
  return made;
}

void PairingPanel::showPairingCode() {
  if (!model_.invitation()) model_.showCode();
  // If no code page came up, for example because no image could be made, the focus stays where it
  // is.
  if (hideButton_->isVisibleTo(this)) hideButton_->setFocus(Qt::TabFocusReason);
}

void PairingPanel::refresh() {
  // Called for its drawing as well as its answer. A code that cannot be drawn counts as no code,
  // so hideCode() drops any older image and stops its timer, and one of the other pages takes
  // over.
  bool code = showCode();
  if (!code) hideCode();
  codePage_->setVisible(code);
  connectedPage_->setVisible(!code && model_.connected());
  pairPage_->setVisible(!code && !model_.connected());
  showButton_->setEnabled(model_.listening() && !model_.testing());
  if (model_.forwarding() != forwardingShown_) {
    forwardingShown_ = model_.forwarding();
    connectedSymbol_->setPixmap(icons::symbol(forwardingShown_ ? "waveform" : "display.2",
                                              style::accent(), symbolSize, devicePixelRatioF()));
  }
}

// Draws the model's code when there is one and an image can be made of it.
bool PairingPanel::showCode() {
  auto code = model_.pairingCode();
  if (!code) return false;
  if (*code != shownCode_) {
    auto image = qrImage(*code);
    if (!image) return false;
    qreal ratio = devicePixelRatioF();
    // At a ratio of 1.5 the image is scaled to 176 * 1.5 = 264 device pixels, and marking the
    // pixmap with the same ratio makes it 176 wide in the layout. Fast scaling keeps the module
    // edges hard.
    int pixels = qRound(codeSide * ratio);
    QPixmap pixmap = QPixmap::fromImage(
        image->scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(ratio);
    qr_->setPixmap(pixmap);
    // Tests the old value, so it has to precede the assignment below: a first code starts the
    // timer, a replacement keeps the one already running.
    if (shownCode_.empty()) countdown_ = loop_.every(1.0, [this] { updateSecondsLeft(); });
    shownCode_ = *code;
  }
  updateSecondsLeft();
  return true;
}

void PairingPanel::hideCode() {
  if (shownCode_.empty()) return;
  shownCode_.clear();
  qr_->clear();
  countdown_.invalidate();
}

void PairingPanel::updateSecondsLeft() {
  const auto& invitation = model_.invitation();
  // The timer calls this as well as refresh(), so the invitation may be gone when it ticks; that
  // reads as 0.
  int left = invitation ? invitation->secondsLeft(loop_.uptime()) : 0;
  secondsLeft_->setText(QString::number(left) + "s left");
}

}  // namespace pavo::ui
