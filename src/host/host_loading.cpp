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
  readRetry_ = loop_.every(vaultRetryInterval, again);
  services_.vault.watchService(loop_, again);
  readVault();
}

// One read at a time: a prompt the user is answering is not started over until the bound.
void HostModel::readVault() {
  if (loaded_) return;
  if (reading_) {
    readAgain_ = true;
    return;
  }
  reading_ = true;
  readAgain_ = false;
  std::uint64_t number = ++readNumber_;
  std::weak_ptr<HostModel> weak = weak_from_this();
  readLimit_ = loop_.after(vaultReadLimit, [weak] {
    if (auto self = weak.lock()) self->vaultSlow();
  });
  readBound_ = loop_.after(vaultReadBound, [weak] {
    if (auto self = weak.lock()) self->vaultGivenUp();
  });
  services_.vault.readLater(loop_, hostAccount, [weak, number](Result<std::optional<Bytes>> read) {
    auto self = weak.lock();
    if (self && self->reading_ && self->readNumber_ == number) self->vaultRead(std::move(read));
  });
}

// The read goes on: a late answer still counts.
void HostModel::vaultSlow() {
  unread_ = readFailure(-1).message;
  if (notice_ != unread_) setNotice(unread_);
  changed();
}

// The notice already says the vault is unanswered; the slow timer or the service coming up
// tries again.
void HostModel::vaultGivenUp() {
  services_.vault.cancelReads();
  reading_ = false;
  readAgain_ = false;
}

void HostModel::vaultRead(Result<std::optional<Bytes>> read) {
  reading_ = false;
  readLimit_.invalidate();
  readBound_.invalidate();
  Result<AccessList> list = accessListFrom(read);
  if (!list) {
    unread_ = list.error().message;
    if (notice_ != unread_) setNotice(unread_);
    if (std::exchange(readAgain_, false)) readVault();
    changed();
    return;
  }
  access_ = std::move(*list);
  loaded_ = true;
  readRetry_.invalidate();
  if (notice_ == unread_) setNotice(std::nullopt);
  startListening();
  changed();
}

}  // namespace pavo
