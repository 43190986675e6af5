/*
 * Lays out the header, the two panels and the footer once, then brings them in step with the model
 * through refresh(), which passes the call on to the panels and to the settings dialog while one
 * exists. Input goes the other way: the switch and the test button call the model, and the
 * settings button opens the dialog. The handlers for the switch and the test leave the widgets
 * alone, so what they change shows at the next refresh().
 */
#include "ui/host_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/host_status_text.h"
#include "ui/desktop_ui.h"
#include "ui/devices_and_settings_dialog.h"
#include "ui/icons.h"
#include "ui/pairing_panel.h"
#include "ui/readiness_panel.h"
#include "ui/style.h"
#include "ui/switch_button.h"

namespace pavo::ui {
namespace {

constexpr int iconSize = 58;
constexpr int dotSize = 7;

}  // namespace

HostView::HostView(UiServices& services, QWidget* parent) : QWidget(parent), services_(services) {
  setObjectName("hostView");
  setFixedWidth(width);
  style::apply(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 22, 22, 18);
  layout->setSpacing(14);
  layout->addWidget(makeHeader());
  readiness_ = new ReadinessPanel(services_.model, services_.defaults, services_.openTailscale,
                                  services_.addVoiceDevice, this);
  layout->addWidget(readiness_);
  pairing_ = new PairingPanel(services_.model, services_.loop, this);
  layout->addWidget(pairing_);
  layout->addWidget(makeFooter());
  // Has to come last: it uses the labels, buttons and panels made above, whose pointers are null
  // until then.
  refresh();
}

QWidget* HostView::makeHeader() {
  auto* header = new QWidget(this);
  auto* line = new QHBoxLayout(header);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(14);
  auto* icon = new QLabel(header);
  // At a device pixel ratio of 2 the pixmap holds 116 pixels a side and still fills the label's 58
  // logical ones.
  icon->setPixmap(icons::appIcon(iconSize, devicePixelRatioF()));
  icon->setFixedSize(iconSize, iconSize);
  line->addWidget(icon);

  // Made without a parent, as is the row below; addLayout() hands each to the layout it goes into.
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = style::label("Pavo Host", header);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSize(24);
  title->setFont(bold);
  texts->addWidget(title);
  auto* state = new QHBoxLayout;
  state->setSpacing(7);
  dot_ = new QLabel(header);
  dot_->setFixedSize(dotSize, dotSize);
  state->addWidget(dot_);
  status_ = style::secondaryLabel({}, header);
  status_->setObjectName("hostStatus");
  state->addWidget(status_, 1);
  texts->addLayout(state);
  line->addLayout(texts, 1);

  switch_ = new SwitchButton("Host", header);
  switch_->setObjectName("hostSwitch");
  connect(switch_, &SwitchButton::toggled, this,
          [this](bool on) { services_.model.setSharing(on); });
  line->addWidget(switch_, 0, Qt::AlignVCenter);
  return header;
}

QWidget* HostView::makeFooter() {
  auto* footer = new QWidget(this);
  auto* layout = new QVBoxLayout(footer);
  layout->setContentsMargins(4, 0, 4, 0);
  footer_ = style::secondaryLabel({}, footer);
  footer_->setObjectName("footer");
  layout->addWidget(footer_);
  auto* buttons = new QHBoxLayout;
  test_ = style::button("Test Host", "link", footer);
  connect(test_, &QPushButton::clicked, this, [this] { services_.model.startTest(); });
  buttons->addWidget(test_);
  buttons->addStretch(1);
  auto* devices = style::button("Devices && Settings…", "link", footer);  // "&&": not a mnemonic
  connect(devices, &QPushButton::clicked, this, [this] { manage(); });
  buttons->addWidget(devices);
  layout->addLayout(buttons);
  return footer;
}

// The pairing panel goes before the footer, which asks it whether a code is showing.
void HostView::refresh() {
  refreshHeader();
  readiness_->refresh();
  pairing_->refresh();
  refreshFooter();
  // The QPointer turns null when the dialog is deleted, so no stale pointer is followed here.
  if (dialog_) dialog_->refresh();
}

void HostView::refreshHeader() {
  const HostModel& model = services_.model;
  QColor dot = model.listening() ? style::accent() : style::warning();
  // Whole-number division: a dot of 7 gets a radius of 3px.
  auto sheet = QString("background: %1; border-radius: %2px;").arg(dot.name()).arg(dotSize / 2);
  // Setting a style sheet makes Qt work out the widget's style again even when the text is the
  // same, so an unchanged one is left alone.
  if (sheet != dot_->styleSheet()) dot_->setStyleSheet(sheet);
  status_->setText(QString::fromStdString(statusText(model)));
  showChecked(switch_, model.sharing());
}

// One line serves four messages, by rank: audio health, then a notice, then the hint for a live
// code, then the general hint. A notice that arrives while a code is showing therefore replaces
// "Single use…".
void HostView::refreshFooter() {
  const HostModel& model = services_.model;
  bool live = pairing_->codeShown();
  if (model.audioHealth()) {
    footer_->setText(QString::fromStdString(*model.audioHealth()));
  } else if (model.notice()) {
    footer_->setText(QString::fromStdString(*model.notice()));
  } else if (live) {
    footer_->setText("Single use. Scan only on your own device.");
  } else {
    footer_->setText("Keep Pavo Host open while connecting.");
  }
  test_->setVisible(!live);
  // A shown code hides the button, while the conditions here only grey it. An invitation is
  // checked on its own, so one whose code is not showing still prevents a test.
  test_->setEnabled(model.listening() && !model.connected() && !model.invitation() &&
                    !model.testing() && model.hasScreen());
}

void HostView::showCode() {
  pairing_->showPairingCode();
}

// At most one dialog exists at a time: a second call raises the one already there.
void HostView::manage() {
  if (dialog_) {
    dialog_->raise();
    return;
  }
  dialog_ = new DevicesAndSettingsDialog(services_, window());
  // open() returns at once, unlike exec(), so the caller carries on and refresh() can reach the
  // dialog through dialog_ while it is up.
  dialog_->open();
}

void HostView::paintEvent(QPaintEvent*) {
  style::paintBackground(this);
}

}  // namespace pavo::ui
