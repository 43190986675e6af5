/*
 * Lists the host's requirements as rows and keeps them in step with the model. The constructor
 * builds each row once, with its title and button; refresh() then takes a new readiness() result
 * and passes each row's state to showRow(), which swaps the button and symbol. The shortcut picker
 * works apart from the rows: it reads and writes the defaults store directly, and the model only
 * decides whether it is enabled.
 */
#include "ui/readiness_panel.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdint>
#include <utility>

#include "host/host_status_text.h"
#include "ui/icons.h"
#include "ui/style.h"

namespace pavo::ui {
namespace {

constexpr int symbolSize = 18;

// The voice shortcut's choices, named by the keys of a Linux keyboard, and their modifier bytes
// as the viewer's protocol counts them (control 8, option 4, shift 2, command 1).
const std::pair<const char*, std::uint8_t> shortcuts[] = {
    {"Ctrl+Space", 8}, {"Alt+Space", 4}, {"Ctrl+Shift+Space", 10}, {"Super+Shift+Space", 3}};

// On X11 nothing is granted per program: these say what the host needs instead, shown on
// hover and again when the button is pressed.
const char* screenNeeds =
    "Pavo Host records the screen through the X display it was started on. Start it inside "
    "your desktop session, with an X display that answers.";
const char* controlNeeds =
    "Pavo Host controls the pointer and keyboard through the X server’s XTest extension. Use "
    "an X session whose server offers XTest.";
const char* audioNeeds =
    "Sky plays the phone’s microphone into the Pavo Sky loopback microphone. “Get driver” sets "
    "it up on your sound server (pavo-host --add-voice-device).";

// The tooltip is the single copy of the explanation: hovering shows it, and a click reads it back
// from the button and shows it just below. The texts are decoded as UTF-8 because some hold curly
// quotes.
QPushButton* explainingButton(const QString& text, const char* kind, const char* needs,
                              QWidget* parent) {
  auto* button = style::button(text, kind, parent);
  button->setToolTip(QString::fromUtf8(needs));
  button->setAccessibleDescription(QString::fromUtf8(needs));
  QObject::connect(button, &QPushButton::clicked, button, [button] {
    QToolTip::showText(button->mapToGlobal(button->rect().bottomLeft()), button->toolTip(), button);
  });
  return button;
}

}  // namespace

ReadinessPanel::ReadinessPanel(HostModel& model, DefaultsStore& defaults,
                               std::function<void()> openTailscale,
                               std::function<void()> addVoiceDevice, QWidget* parent)
    : QFrame(parent), model_(model), defaults_(defaults), heading_(style::label({}, this)) {
  setObjectName("panel");
  // Has to be installed before the first makeRow(), which appends to this layout. Rows therefore
  // appear in the order they are made.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(9);
  heading_->setObjectName("hostName");
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  layout->addWidget(heading_);

  auto* open = style::button("Open Tailscale", "", this);
  // The callable is moved into the handler and tested at each click, since calling an empty
  // std::function throws.
  connect(open, &QPushButton::clicked, this, [openTailscale = std::move(openTailscale)] {
    if (openTailscale) {
      openTailscale();
    } else {
      QDesktopServices::openUrl(QUrl("https://tailscale.com/download/linux"));
    }
  });
  // Only the titles are used from this first result. refresh() never touches them again, so a
  // title has to stay true for the panel's whole life.
  const Readiness titles = readiness(model_);
  auto title = [](const ReadinessRow& row) { return QString::fromStdString(row.title); };
  tailscale_ = makeRow(title(titles.tailscale), open, true);
  screen_ = makeRow(title(titles.screen), explainingButton("Allow", "", screenNeeds, this), false);
  control_ =
      makeRow(title(titles.control), explainingButton("Allow", "", controlNeeds, this), false);
  auto* driver = explainingButton("Get driver", "small", audioNeeds, this);
  // Adds a second handler beside the explaining one. Qt runs them in the order they were
  // connected, so a press shows the text first and then starts the setup.
  if (addVoiceDevice) {
    connect(driver, &QPushButton::clicked, this, std::move(addVoiceDevice));
  }
  audio_ = makeRow(title(titles.audio), driver, false);
  layout->addWidget(makePicker());
  refresh();
}

// The returned Row only points at its widgets; the panel owns them as their Qt parent, so copying
// a Row is harmless to them. Without a detail label, `detail` stays null and showRow() has to
// check for it.
ReadinessPanel::Row ReadinessPanel::makeRow(const QString& title, QPushButton* button,
                                            bool withDetail) {
  Row row;
  auto* line = new QHBoxLayout;
  row.symbol = new QLabel(this);
  row.symbol->setFixedSize(symbolSize, symbolSize);
  line->addWidget(row.symbol);
  line->addWidget(style::label(title, this), 1);
  if (withDetail) {
    row.detail = style::secondaryLabel({}, this);
    row.detail->setObjectName("address");
    // Undoes the wrapping that style::label() turns on, so an address stays on one line.
    row.detail->setWordWrap(false);
    row.detail->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    row.detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(row.detail);
  }
  row.button = button;
  line->addWidget(button);
  // The cast holds because the constructor installs a QVBoxLayout and nothing here replaces it.
  static_cast<QVBoxLayout*>(layout())->addLayout(line);
  return row;
}

QWidget* ReadinessPanel::makePicker() {
  auto* picker = new QWidget(this);
  auto* line = new QHBoxLayout(picker);
  line->setContentsMargins(0, 4, 0, 0);
  auto* title = style::label("Sky shortcut", picker);
  shortcut_ = new QComboBox(picker);
  shortcut_->setObjectName("skyShortcut");
  shortcut_->setAccessibleName("Sky shortcut");
  title->setBuddy(shortcut_);
  // Each item carries its modifier byte as data, so choices are looked up by value and not by
  // position: 10, which is control 8 plus shift 2, finds Ctrl+Shift+Space.
  for (auto [text, modifiers] : shortcuts) shortcut_->addItem(QString::fromUtf8(text), modifiers);
  // A stored byte that matches none of the choices gives index -1, which leaves the box without a
  // selection.
  shortcut_->setCurrentIndex(shortcut_->findData(defaults_.skyMods()));
  // `activated` comes only from the user's choice. Setting the index from code, as above and when
  // a save fails, does not run this handler again.
  connect(shortcut_, &QComboBox::activated, this, [this](int index) {
    // A choice that could not be saved is not in effect: show what is.
    if (!defaults_.setSkyMods(static_cast<std::uint8_t>(shortcut_->itemData(index).toUInt()))) {
      shortcut_->setCurrentIndex(shortcut_->findData(defaults_.skyMods()));
    }
  });
  line->addWidget(title, 1);
  line->addWidget(shortcut_);
  return picker;
}

// Sets the visibility on every call but redraws the symbol only when the state changes. `drawn` is
// needed for the first call: `met` starts out false, so a row that begins unmet would otherwise
// look unchanged and keep an empty symbol.
void ReadinessPanel::showRow(Row& row, bool met) {
  row.button->setVisible(!met);
  if (row.detail) row.detail->setVisible(met);
  if (row.drawn && row.met == met) return;
  row.drawn = true;
  row.met = met;
  // What a screen reader says for the glyph; the row's title is the label beside it.
  row.symbol->setAccessibleName(met ? "ready" : "not ready");
  row.symbol->setPixmap(icons::symbol(met ? "checkmark.circle.fill" : "circle.dotted",
                                      met ? style::accent() : style::warning(), symbolSize,
                                      devicePixelRatioF()));
}

void ReadinessPanel::refresh() {
  heading_->setText(QString::fromStdString(readinessHeading(model_)));
  const Readiness now = readiness(model_);
  showRow(tailscale_, now.tailscale.met);
  // The address, or what is wrong with Tailscale with what to do in its tooltip. Only on a
  // change, so a selection of the address survives the refreshes.
  if (auto detail = QString::fromStdString(now.tailscale.met ? model_.address().value_or("")
                                                             : now.tailscale.detail);
      detail != tailscale_.detail->text()) {
    tailscale_.detail->setText(detail);
    const auto problem = model_.tailnetProblem();
    tailscale_.detail->setToolTip(now.tailscale.met || !problem
                                      ? QString()
                                      : QString::fromStdString(tailnetProblemText(*problem)));
  }
  // Has to follow showRow(), which hides the detail of an unmet row. Here an unmet row shows its
  // problem text, and a met row without an address shows no empty label.
  tailscale_.detail->setVisible(!tailscale_.detail->text().isEmpty());
  showRow(screen_, now.screen.met);
  showRow(control_, now.control.met);
  showRow(audio_, now.audio.met);
  shortcut_->setEnabled(!model_.forwarding());
}

}  // namespace pavo::ui
