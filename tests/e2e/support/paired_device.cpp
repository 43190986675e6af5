/*
 * Makes repeatable test keys and stores a one-device access list in the secret service.
 */
#include "e2e/support/paired_device.h"

#include "access/access_list.h"
#include "access/linux/secret_service_vault.h"
#include "wire/pairing.h"

namespace pavo::testing {

Bytes testKey(std::uint8_t seed) {
  Bytes key(keyLength);
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The cast wraps at 256: seed 7 starts 218, 225, 232, and its seventh byte is 260 - 256 = 4.
    key[i] = static_cast<std::uint8_t>(seed * 31u + i * 7u + 1u);
  }
  return key;
}

Result<void> pairDevice(const std::string& address, const Bytes& key) {
  AccessList list;
  // A refused entry returns before the vault is written.
  if (auto added = list.add("Test Phone", address, key); !added) return added.error();
  SecretServiceVault vault;
  return saveAccessList(vault, list);
}

}  // namespace pavo::testing
