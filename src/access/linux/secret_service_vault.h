#pragma once

#include <memory>

#include "access/secret_store.h"

namespace pavo {

class GlibThread;
// The vault's calls under way on its thread.
struct SecretServiceCalls;

// The Vault on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret. Items
// carry the attributes service = "app.pavo.host.v1" and account = the account name, so
// `secret-tool lookup service app.pavo.host.v1 account host` reads the host's item. Status
// numbers in the errors are libsecret's GError codes, or -1 when no Secret Service answers.
// `read` and `save` block until the service replies; `readLater` and `watchService` run on a
// GLib thread of their own ("Pavo.secrets"), and dropping the vault cancels what is under way
// there without waiting on the service. An unlock prompt is never dismissed (gnome-keyring
// aborts when a client does that): a read waiting on one also finishes once the item has been
// unlocked another way, and fails as unanswered (-1) once the service it talks to leaves the
// bus or is replaced, since that prompt will never answer.
class SecretServiceVault final : public SecretStore {
 public:
  SecretServiceVault();
  ~SecretServiceVault() override;
  SecretServiceVault(const SecretServiceVault&) = delete;
  SecretServiceVault& operator=(const SecretServiceVault&) = delete;

  Result<std::optional<Bytes>> read(std::string_view account) override;
  Result<void> save(std::span<const std::uint8_t> bytes, std::string_view account) override;
  void readLater(MainLoop& loop, std::string_view account, ReadDone done) override;
  void cancelReads() override;
  // Watches the bus name org.freedesktop.secrets on the session bus: `appeared` runs for each
  // new owner.
  void watchService(MainLoop& loop, std::function<void()> appeared) override;

 private:
  std::unique_ptr<SecretServiceCalls> calls_;  // used only on the thread
  std::unique_ptr<GlibThread> thread_;
};

}  // namespace pavo
