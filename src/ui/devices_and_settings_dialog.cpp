#include "ui/devices_and_settings_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <tuple>

#include "ui/access_section.h"
#include "ui/desktop_ui.h"
#include "ui/style.h"
#include "ui/switch_button.h"

namespace pavo::ui {
namespace {

const char* approvalHint = "Allow Pavo Host in Login Items in System Settings.";
const char* matchDisplayNote =
    "A viewer can request a temporary resolution change on your main screen. Windows may move. "
    "Pavo restores the previous mode on disconnect unless you change it yourself.";
const char* pavoDisplayNote =
    "Start sessions on a desktop sized for the viewer. Windows and the Dock may move. Pavo "
    "restores the previous main display when you disconnect. Other screens stay visible.";
const char* skyNote =
    "Add the Pavo Sky microphone (“Get driver” in the host window) and set up Skydive on this "
    "computer. While Sky is on, the phone replaces the system microphone for all apps using the "
    "default input. Stop Sky to restore it.";

// What the confirmation takes away, named, so the right "Remove" is confirmed.
QString removalText(const std::optional<Device>& choice, bool all) {
  if (all) return "Every paired device and the earlier builds’ key lose access.";
  if (!choice) return "The key earlier builds shared loses access.";
  return QString("“%1” (%2) loses access.")
      .arg(QString::fromStdString(choice->name), QString::fromStdString(choice->address));
}

QWidget* column(QWidget* parent) {
  auto* made = new QWidget(parent);
  auto* layout = new QVBoxLayout(made);
  layout->setContentsMargins(0, 0, 0, 0);
  return made;
}

}  // namespace

DevicesAndSettingsDialog::DevicesAndSettingsDialog(UiServices& services, QWidget* parent)
    : QDialog(parent), services_(services), atLogin_(services.loginItem.enabled()) {
  setObjectName("settings");
  setWindowTitle("Devices & Settings");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setFixedSize(width, height);
  style::apply(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(makeTitle());
  layout->addWidget(makeForm(), 1);
  refresh();
}

QWidget* DevicesAndSettingsDialog::makeTitle() {
  auto* bar = new QWidget(this);
  auto* line = new QHBoxLayout(bar);
  line->setContentsMargins(4, 0, 0, 4);
  auto* title = style::label("Devices & Settings", bar);
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  title->setFont(bold);
  line->addWidget(title, 1);
  auto* done = style::button("Done", "", bar);
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  line->addWidget(done);
  return bar;
}

QWidget* DevicesAndSettingsDialog::makeForm() {
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // the texts wrap instead
  // Not a Tab stop of its own: it has no name, and it scrolls to whichever control has focus.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->viewport()->setAutoFillBackground(false);  // the dialog's gradient shows through
  auto* content = new QWidget(scroll);
  auto* form = new QVBoxLayout(content);
  access_ = new AccessSection(
      [this](std::optional<Device> device, bool all) { confirm(std::move(device), all); }, content);
  addSection(form, "Access to this computer", access_);
  addSection(form, "Hosting", makeHosting());
  if (services_.virtualAvailable) addSection(form, "Pavo Display · Development", makeDisplays());
  addSection(form, "Sky · Optional", makeSky());
  form->addStretch(1);
  scroll->setWidget(content);
  return scroll;
}

void DevicesAndSettingsDialog::addSection(QVBoxLayout* form, const QString& title,
                                          QWidget* content) {
  auto* heading = style::label(title, form->parentWidget());
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  form->addWidget(heading);
  form->addWidget(content);
  form->addSpacing(10);
}

QCheckBox* DevicesAndSettingsDialog::toggle(const QString& text, QWidget* parent,
                                            std::function<void(bool)> set) {
  auto* made = new QCheckBox(text, parent);
  connect(made, &QCheckBox::toggled, this, std::move(set));
  parent->layout()->addWidget(made);
  return made;
}

QWidget* DevicesAndSettingsDialog::makeHosting() {
  auto* section = column(this);
  login_ = new QCheckBox("Open Pavo Host at login", section);
  connect(login_, &QCheckBox::toggled, this, [this](bool on) { setAtLogin(on); });
  section->layout()->addWidget(login_);
  loginError_ = style::label({}, section);
  loginError_->setObjectName("loginError");
  section->layout()->addWidget(loginError_);
  allowResize_ = toggle("Allow Match Display", section,
                        [this](bool on) { services_.model.setAllowResize(on); });
  section->layout()->addWidget(style::secondaryLabel(matchDisplayNote, section));
  return section;
}

QWidget* DevicesAndSettingsDialog::makeDisplays() {
  auto* section = column(this);
  allowDisplay_ = toggle("Allow a separate Pavo display", section,
                         [this](bool on) { services_.model.setAllowPavoDisplay(on); });
  allowPrimary_ = toggle("Allow making Pavo the main display", section,
                         [this](bool on) { services_.model.setAllowPavoPrimary(on); });
  preferMain_ = toggle("Start on Pavo Display", section,
                       [this](bool on) { services_.model.setPreferPavoMain(on); });
  section->layout()->addWidget(style::secondaryLabel(pavoDisplayNote, section));
  return section;
}

QWidget* DevicesAndSettingsDialog::makeSky() {
  return style::label(skyNote, this);
}

void DevicesAndSettingsDialog::refresh() {
  const HostModel& model = services_.model;
  access_->refresh(model.access());
  showChecked(login_, atLogin_);
  loginError_->setText(QString::fromStdString(error_.value_or("")));
  loginError_->setVisible(error_.has_value());
  showChecked(allowResize_, model.allowResize());
  if (!allowDisplay_) return;
  showChecked(allowDisplay_, model.allowPavoDisplay());
  showChecked(allowPrimary_, model.allowPavoPrimary());
  allowPrimary_->setEnabled(model.allowPavoDisplay());
  showChecked(preferMain_, model.preferPavoMain());
  preferMain_->setEnabled(model.allowPavoDisplay() && model.allowPavoPrimary());
}

// A failure leaves the toggle as it was and says why under it.
void DevicesAndSettingsDialog::setAtLogin(bool on) {
  auto status = services_.loginItem.setEnabled(on);
  if (status) {
    atLogin_ = *status == LoginItem::Status::enabled;
    error_.reset();
    if (*status == LoginItem::Status::requiresApproval) error_ = approvalHint;
  } else {
    error_ = status.error().message;
  }
  refresh();
}

void DevicesAndSettingsDialog::confirm(std::optional<Device> choice, bool all) {
  choice_ = std::move(choice);
  revokeAll_ = all;
  auto* box = new QMessageBox(
      QMessageBox::Warning, "Revoke access and disconnect affected devices?",
      "Revoke access and disconnect affected devices?", QMessageBox::NoButton, this);
  box->setObjectName("revokeConfirmation");
  style::apply(box);  // a window of its own, so it inherits no palette
  box->setInformativeText(removalText(choice_, all));
  box->setTextFormat(Qt::PlainText);  // device names are never markup
  box->setAttribute(Qt::WA_DeleteOnClose);
  auto* revoke = box->addButton("Revoke", QMessageBox::DestructiveRole);
  revoke->setProperty("kind", "destructive");
  box->setDefaultButton(box->addButton(QMessageBox::Cancel));
  connect(box, &QMessageBox::buttonClicked, this, [this, revoke](QAbstractButton* pressed) {
    if (pressed == revoke) this->revoke();
  });
  box->open();
}

void DevicesAndSettingsDialog::paintEvent(QPaintEvent*) {
  style::paintBackground(this);
}

// An edit that could not be saved says so in the controller's notice, which the views show.
void DevicesAndSettingsDialog::revoke() {
  HostModel& model = services_.model;
  if (revokeAll_) {
    std::ignore = model.revokeAll();
  } else if (choice_) {
    std::ignore = model.forget(*choice_);
  } else {
    std::ignore = model.forgetPreviousBuild();
  }
}

}  // namespace pavo::ui
