#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/secret_store.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"
#include "wire/uuid.h"

namespace pavo {

// One paired viewer with its own pre-shared key.
struct Device {
  Uuid id;
  std::string name;
  std::string address;
  Bytes key;
  bool operator==(const Device&) const = default;
};

// Who may connect: the paired devices, oldest first, and the one key that earlier builds shared
// among all devices. A plain value; the host swaps in a new list only after it was saved.
struct AccessList {
  static constexpr std::size_t deviceLimit = 32;

  std::vector<Device> devices;
  std::optional<Bytes> previousBuild;

  // Replaces any device at the same address (new id, new key). Fails with "Check the device
  // name and Tailscale address." or "Remove an unused device before pairing another.", leaving
  // the list as it was.
  Result<void> add(std::string_view name, std::string_view address, Bytes key);
  // The first device's key at exactly this address, else the earlier builds' key.
  std::optional<Bytes> key(std::string_view address) const;
  void remove(const Uuid& id);
  void forgetPreviousBuild() { previousBuild.reset(); }

  bool operator==(const AccessList&) const = default;
};

// The stored form: exactly 32 bytes are the earlier builds' key, anything else is the JSON
// form. Stored lists are taken as they are, without the checks of `add`.
Result<AccessList> decodeAccessList(std::span<const std::uint8_t> stored);
Result<Bytes> encodeAccessList(const AccessList& list);

// The "host" item as read: no item reads as an empty list; a read or decoding failure is an
// error.
Result<AccessList> accessListFrom(const Result<std::optional<Bytes>>& stored);
Result<void> saveAccessList(SecretStore& store, const AccessList& list);

}  // namespace pavo
