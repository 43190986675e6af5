#include <utility>

#include "host/host_model.h"

namespace pavo {

// The vault may wait on an unlock prompt or on a service that is not there yet, so it is read
// off the main loop and read again until it answers. Until then nothing is saved to it: an
// empty list must never replace one that was only unread.
void HostModel::startLoading() {
  std::weak_ptr<HostModel> weak = weak_from_this();
  auto again = [weak] {
    if (auto self = weak.lock()) self->readVault();
  };
  loading_.retry = loop_.every(vaultRetryInterval, again);
  services_.vault.watchService(loop_, again);
  readVault();
}

// One read at a time: a prompt the user is answering is not started over until the bound.
void HostModel::readVault() {
  if (loaded_) return;
  if (loading_.reading) {
    loading_.again = true;
    return;
  }
  loading_.reading = true;
  loading_.again = false;
  std::uint64_t number = ++loading_.number;
  std::weak_ptr<HostModel> weak = weak_from_this();
  loading_.limit = loop_.after(vaultReadLimit, [weak] {
    if (auto self = weak.lock()) self->vaultSlow();
  });
  loading_.bound = loop_.after(vaultReadBound, [weak] {
    if (auto self = weak.lock()) self->vaultGivenUp();
  });
  services_.vault.readLater(loop_, hostAccount, [weak, number](Result<std::optional<Bytes>> read) {
    auto self = weak.lock();
    if (self && self->loading_.reading && self->loading_.number == number)
      self->vaultRead(std::move(read));
  });
}

// The read goes on: a late answer still counts.
void HostModel::vaultSlow() {
  loading_.unread = readFailure(-1).message;
  if (notice_ != loading_.unread) setNotice(loading_.unread);
  changed();
}

// The notice already says the vault is unanswered; the slow timer or the service coming up
// tries again.
void HostModel::vaultGivenUp() {
  services_.vault.cancelReads();
  loading_.reading = false;
  loading_.again = false;
}

void HostModel::vaultRead(Result<std::optional<Bytes>> read) {
  loading_.reading = false;
  loading_.limit.invalidate();
  loading_.bound.invalidate();
  Result<AccessList> list = accessListFrom(read);
  if (!list) {
    loading_.unread = list.error().message;
    if (notice_ != loading_.unread) setNotice(loading_.unread);
    if (std::exchange(loading_.again, false)) readVault();
    changed();
    return;
  }
  access_ = std::move(*list);
  loaded_ = true;
  loading_.retry.invalidate();
  if (notice_ == loading_.unread) setNotice(std::nullopt);
  startListening();
  changed();
}

}  // namespace pavo
