#pragma once

#include "access/secret_store.h"

namespace pavo {

// The Vault on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret. Items
// carry the attributes service = "app.pavo.host.v1" and account = the account name, so
// `secret-tool lookup service app.pavo.host.v1 account host` reads the host's item. Status
// numbers in the errors are libsecret's GError codes, or -1 when no Secret Service answers.
// Calls block until the service replies.
class SecretServiceVault final : public SecretStore {
 public:
  Result<std::optional<Bytes>> read(std::string_view account) override;
  Result<void> save(std::span<const std::uint8_t> bytes, std::string_view account) override;
};

}  // namespace pavo
