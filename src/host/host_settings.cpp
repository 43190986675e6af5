#include "host/host_model.h"

namespace pavo {

void HostModel::setAllowResize(bool on) {
  allowResize_ = on;
  saved(services_.defaults.setAllowResize(on));
  if (!on) restoreSizing();
  if (session_.viewer)
    send(Control{Control::DisplayOptions{allowResize_ && !selectionIsVirtual()}});
  changed();
}

void HostModel::setPreferPavoMain(bool on) {
  preferPavoMain_ = on;
  saved(services_.defaults.setPreferPavoMain(on));
  changed();
}

void HostModel::setAllowPavoDisplay(bool on) {
  allowPavoDisplay_ = on;
  saved(services_.defaults.setAllowPavoDisplay(on));
  if (!on && (services_.monitors.virtualID() || session_.switching)) {
    selectDisplay(DisplayTarget::main(), 0, 0, false);
  }
  changed();
}

void HostModel::setAllowPavoPrimary(bool on) {
  allowPavoPrimary_ = on;
  saved(services_.defaults.setAllowPavoPrimary(on));
  if (!on && (services_.monitors.selection() == DisplayTarget::primary() || session_.switching)) {
    selectDisplay(DisplayTarget::main(), 0, 0, false);
  }
  changed();
}

void HostModel::saved(Result<void> result) {
  // The value stays in effect for this run either way; only the notice tells it was not kept.
  if (!result) setNotice(result.error().message);
  if (auto aside = services_.defaults.takeSetAside()) {
    setNotice("Pavo Host couldn’t read its settings file and kept it as " +
              aside->filename().string() + ".");
  }
}

Result<void> HostModel::saveAccess(const AccessList& list) {
  // An unread list may hold devices this run knows nothing of.
  if (!loaded_) return PavoError{loading_.unread};
  auto saved = saveAccessList(services_.vault, list);
  if (!saved) return saved.error();
  access_ = list;
  return {};
}

Result<void> HostModel::forget(const Device& device) {
  // `device` may be an element of `access_`, which the save replaces.
  std::optional<Bytes> removedKey = device.key;
  AccessList list = access_;
  list.remove(device.id);
  if (auto saved = saveAccess(list); !saved) {
    setNotice(saved.error().message);
    changed();
    return saved;
  }
  afterAccessEdit(removedKey, false);
  return {};
}

Result<void> HostModel::forgetPreviousBuild() {
  AccessList list = access_;
  auto removed = list.previousBuild;
  list.forgetPreviousBuild();
  if (auto saved = saveAccess(list); !saved) {
    setNotice(saved.error().message);
    changed();
    return saved;
  }
  afterAccessEdit(removed, false);
  return {};
}

Result<void> HostModel::revokeAll() {
  if (auto saved = saveAccess(AccessList{}); !saved) {
    setNotice(saved.error().message);
    changed();
    return saved;
  }
  afterAccessEdit(std::nullopt, true);
  return {};
}

// A removed key that the session was admitted with ends it; revoking everything ends it anyway,
// after the pending links.
void HostModel::afterAccessEdit(const std::optional<Bytes>& removedKey, bool revokedAll) {
  if (!revokedAll && keysEqual(removedKey, session_.key)) endSession(endedByHost);
  invitation_.reset();
  closePending();
  if (revokedAll) endSession(endedByHost);
  changed();
}

}  // namespace pavo
