/*
 * Keeps the paired devices, picks the key for an address and turns the list into stored bytes and
 * back. What was read passes through accessListFrom to decodeAccessList; a changed list goes
 * through encodeAccessList into the store. Both directions of the JSON form rest on the field
 * tables at the top, so renaming a field there changes what is stored.
 */
#include "access/access_list.h"

#include <algorithm>
#include <tuple>

#include "access/device_name.h"
#include "wire/json_fields.h"
#include "wire/pairing.h"

namespace pavo {
namespace jsonwire {

template <>
struct Fields<Device> {
  static constexpr std::tuple list{field("id", &Device::id), field("name", &Device::name),
                                   field("address", &Device::address), field("key", &Device::key)};
};

template <>
struct Fields<AccessList> {
  static constexpr std::tuple list{field("devices", &AccessList::devices),
                                   field("previousBuild", &AccessList::previousBuild)};
};

}  // namespace jsonwire

namespace {

// Version 4 from the same secure source as the keys.
Result<Uuid> randomUuid() {
  Result<Bytes> random = generateKey();
  if (!random) return random.error();
  Uuid uuid;
  std::copy_n(random->begin(), uuid.bytes.size(), uuid.bytes.begin());
  // The high four bits become the version, the low four stay random: 0xAB turns into 0x4B.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  // The top two bits become binary 10, the variant: 0xFF turns into 0xBF.
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace

Result<void> AccessList::add(std::string_view name, std::string_view address, Bytes key) {
  if (!isTailnetAddress(address) || key.size() != keyLength || !isValidDeviceName(name)) {
    return PavoError{"Check the device name and Tailscale address."};
  }
  auto sameAddress = [address](const Device& device) { return device.address == address; };
  // Counts only the devices that would stay, so pairing a known address again works even when the
  // list is full.
  auto remaining = std::count_if(devices.begin(), devices.end(),
                                 [&](const Device& device) { return !sameAddress(device); });
  if (static_cast<std::size_t>(remaining) >= deviceLimit) {
    return PavoError{"Remove an unused device before pairing another."};
  }
  // The last step that can fail runs before the erase, so an error cannot cost the old device its
  // entry.
  Result<Uuid> id = randomUuid();
  if (!id) return id.error();
  std::erase_if(devices, sameAddress);
  // Appending keeps the oldest first; a device paired again moves to the end.
  devices.push_back(Device{*id, std::string(name), std::string(address), std::move(key)});
  return {};
}

std::optional<Bytes> AccessList::key(std::string_view address) const {
  auto found = std::find_if(devices.begin(), devices.end(),
                            [address](const Device& device) { return device.address == address; });
  if (found != devices.end()) return found->key;
  return previousBuild;
}

void AccessList::remove(const Uuid& id) {
  std::erase_if(devices, [&id](const Device& device) { return device.id == id; });
}

Result<AccessList> decodeAccessList(std::span<const std::uint8_t> stored) {
  if (stored.size() == keyLength) {
    return AccessList{{}, Bytes(stored.begin(), stored.end())};
  }
  return jsonwire::decodeRecord<AccessList>(stored);
}

Result<Bytes> encodeAccessList(const AccessList& list) {
  return jsonwire::encodeRecord(list);
}

Result<AccessList> accessListFrom(const Result<std::optional<Bytes>>& stored) {
  if (!stored) return stored.error();
  // Only a missing item counts as empty; an error taken for one could let a later save replace the
  // stored devices.
  if (!*stored) return AccessList{};
  return decodeAccessList(**stored);
}

Result<void> saveAccessList(SecretStore& store, const AccessList& list) {
  Result<Bytes> encoded = encodeAccessList(list);
  if (!encoded) return encoded.error();
  return store.save(*encoded, hostAccount);
}

}  // namespace pavo
