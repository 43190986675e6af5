#include "access/linux/secret_service_vault.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace pavo {
namespace {

constexpr const char* serviceName = "app.pavo.host.v1";

// Matching on attributes only, not on the schema name, so items written by another program
// are found too. The name is secret-tool's own: a store replaces an item with exactly the same
// attributes, xdg:schema among them, so with one name there is only ever one "host" item,
// whoever wrote it last.
constexpr const char* genericSchemaName = "org.freedesktop.Secret.Generic";

const SecretSchema* vaultSchema() {
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = genericSchemaName;
    value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

// The table only borrows the strings; `account` must outlive it.
Attributes attributesFor(const std::string& account) {
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(serviceName));
  g_hash_table_insert(table.get(), const_cast<char*>("account"),
                      const_cast<char*>(account.c_str()));
  return table;
}

// Failures to reach any Secret Service on the session bus have no status of their own.
bool isUnreachable(const GError& error) {
  if (error.domain == G_IO_ERROR) return true;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    default:
      return error.code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED &&
             error.code <= G_DBUS_ERROR_SPAWN_NO_MEMORY;
  }
}

long statusOf(const GError& error) {
  return isUnreachable(error) ? -1 : error.code;
}

}  // namespace

Result<std::optional<Bytes>> SecretServiceVault::read(std::string_view account) {
  const std::string name(account);
  Attributes attributes = attributesFor(name);
  GError* rawError = nullptr;
  Value value(
      secret_password_lookupv_binary_sync(vaultSchema(), attributes.get(), nullptr, &rawError));
  Error error(rawError);
  if (error) return readFailure(statusOf(*error));
  if (!value) return std::optional<Bytes>{};
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
  return std::optional<Bytes>(Bytes(data, data + length));
}

Result<void> SecretServiceVault::save(std::span<const std::uint8_t> bytes,
                                      std::string_view account) {
  const std::string name(account);
  Attributes attributes = attributesFor(name);
  // An empty span may have no storage; libsecret wants a pointer either way.
  static const char nothing = 0;
  const char* data = bytes.empty() ? &nothing : reinterpret_cast<const char*>(bytes.data());
  Value value(
      secret_value_new(data, static_cast<gssize>(bytes.size()), "application/octet-stream"));
  const std::string label = "Pavo Host (" + name + ")";
  GError* rawError = nullptr;
  // Replaces an item with the same attributes, so saving again updates the one item.
  secret_password_storev_binary_sync(vaultSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                     label.c_str(), value.get(), nullptr, &rawError);
  Error error(rawError);
  if (error) return saveFailure(statusOf(*error));
  return {};
}

}  // namespace pavo
