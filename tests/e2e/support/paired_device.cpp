/*
 * Saves an access list of one device to the vault; if the list refuses the device, the vault is
 * not written.
 */
#include "e2e/support/paired_device.h"

#include "access/access_list.h"
#include "access/linux/secret_service_vault.h"
#include "wire/pairing.h"

namespace pavo::testing {

Result<void> pairDevice(const std::string& address, const Bytes& key) {
  AccessList list;
  if (auto added = list.add("Test Phone", address, key); !added) return added.error();
  SecretServiceVault vault;
  return saveAccessList(vault, list);
}

}  // namespace pavo::testing
