#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// The account under which the host keeps its access list; the only one it uses.
inline constexpr std::string_view hostAccount = "host";

// One byte string per account in the user's secret store (the Vault). There is no delete: an
// emptied access list is saved instead.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // None when the account was never saved; anything else that goes wrong is an error.
  virtual Result<std::optional<Bytes>> read(std::string_view account) = 0;
  // Replaces the account's bytes, creating the item on first use.
  virtual Result<void> save(std::span<const std::uint8_t> bytes, std::string_view account) = 0;
};

// "Couldn’t read Keychain (status)." and "Couldn’t save to Keychain (status).".
PavoError readFailure(long status);
PavoError saveFailure(long status);

}  // namespace pavo
