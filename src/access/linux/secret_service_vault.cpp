#include "access/linux/secret_service_vault.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/linux/glib_thread.h"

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

// What a lookup gave: an error, no item, or the item's bytes.
Result<std::optional<Bytes>> lookedUp(const Error& error, const Value& value) {
  if (error) return readFailure(statusOf(*error));
  if (!value) return std::optional<Bytes>{};
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
  return std::optional<Bytes>(Bytes(data, data + length));
}

}  // namespace

Result<std::optional<Bytes>> SecretServiceVault::read(std::string_view account) {
  const std::string name(account);
  Attributes attributes = attributesFor(name);
  GError* rawError = nullptr;
  Value value(
      secret_password_lookupv_binary_sync(vaultSchema(), attributes.get(), nullptr, &rawError));
  return lookedUp(Error(rawError), value);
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

// One asynchronous read: a private connection to the service (not libsecret's shared one, which
// would keep talking to a service that has since gone away), then the lookup.
struct SecretReadCall {
  SecretServiceCalls& calls;
  MainLoop& loop;
  SecretStore::ReadDone done;
  std::string account;
  GHashTable* attributes;  // borrows `account`
  GCancellable* cancellable = g_cancellable_new();
  SecretService* service = nullptr;

  SecretReadCall(SecretServiceCalls& owner, MainLoop& mainLoop, std::string_view name,
                 SecretStore::ReadDone then)
      : calls(owner), loop(mainLoop), done(std::move(then)), account(name) {
    attributes = attributesFor(account).release();
  }
  ~SecretReadCall() {
    if (service) g_object_unref(service);
    g_object_unref(cancellable);
    g_hash_table_unref(attributes);
  }
  SecretReadCall(const SecretReadCall&) = delete;
  SecretReadCall& operator=(const SecretReadCall&) = delete;
};

struct SecretServiceWatch {
  SecretServiceCalls& calls;
  MainLoop& loop;
  std::function<void()> appeared;
};

struct SecretServiceCalls {
  std::set<SecretReadCall*> reads;
  std::optional<guint> watch;
  int outstanding = 0;  // reads, and the watch until GDBus lets go of it
  bool stopping = false;

  void finish(SecretReadCall* call, Result<std::optional<Bytes>> result) {
    if (!stopping) {
      call->loop.post([done = std::move(call->done), result = std::move(result)]() mutable {
        done(std::move(result));
      });
    }
    reads.erase(call);
    delete call;
    --outstanding;
  }

  void cancelAll() {
    stopping = true;
    // Cancelling may complete a call at once, which ends it.
    std::vector<GCancellable*> cancellables;
    for (SecretReadCall* call : reads) {
      cancellables.push_back(G_CANCELLABLE(g_object_ref(call->cancellable)));
    }
    for (GCancellable* cancellable : cancellables) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (watch) g_bus_unwatch_name(*std::exchange(watch, std::nullopt));
  }
};

namespace {

void searchDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  GError* rawError = nullptr;
  GList* items = secret_service_search_finish(call->service, result, &rawError);
  Error error(rawError);
  bool locked = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (error) return call->calls.finish(call, readFailure(statusOf(*error)));
  if (locked) return call->calls.finish(call, readFailure(SECRET_ERROR_IS_LOCKED));
  call->calls.finish(call, std::optional<Bytes>{});
}

// A locked item whose unlock prompt was dismissed, or could not be shown, looks up as no item;
// taken for one, it would let an empty list replace the stored one.
void lookupDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  GError* rawError = nullptr;
  Value value(secret_service_lookup_finish(call->service, result, &rawError));
  Error error(rawError);
  if (error || value) return call->calls.finish(call, lookedUp(error, value));
  secret_service_search(call->service, vaultSchema(), call->attributes, SECRET_SEARCH_NONE,
                        call->cancellable, searchDone, call);
}

void serviceOpened(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  GError* rawError = nullptr;
  call->service = secret_service_open_finish(result, &rawError);
  Error error(rawError);
  if (error) return call->calls.finish(call, readFailure(statusOf(*error)));
  secret_service_lookup(call->service, vaultSchema(), call->attributes, call->cancellable,
                        lookupDone, call);
}

void nameAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* watch = static_cast<SecretServiceWatch*>(data);
  if (!watch->calls.stopping) watch->loop.post(watch->appeared);
}

void watchReleased(gpointer data) {
  auto* watch = static_cast<SecretServiceWatch*>(data);
  --watch->calls.outstanding;
  delete watch;
}

// Cancelled calls come back at once; the limit only bounds a stop that GLib would delay.
constexpr double settleLimitSeconds = 0.5;

}  // namespace

SecretServiceVault::SecretServiceVault()
    : calls_(std::make_unique<SecretServiceCalls>()),
      thread_(std::make_unique<GlibThread>("Pavo.secrets")) {}

SecretServiceVault::~SecretServiceVault() {
  SecretServiceCalls* calls = calls_.get();
  thread_->invoke([calls] { calls->cancelAll(); });
  thread_->stop([calls] { return calls->outstanding == 0; }, settleLimitSeconds);
}

void SecretServiceVault::readLater(MainLoop& loop, std::string_view account, ReadDone done) {
  SecretServiceCalls* calls = calls_.get();
  thread_->invoke([calls, &loop, name = std::string(account), done = std::move(done)]() mutable {
    if (calls->stopping) return;
    auto* call = new SecretReadCall(*calls, loop, name, std::move(done));
    calls->reads.insert(call);
    ++calls->outstanding;
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, call->cancellable,
                        serviceOpened, call);
  });
}

void SecretServiceVault::watchService(MainLoop& loop, std::function<void()> appeared) {
  SecretServiceCalls* calls = calls_.get();
  thread_->invoke([calls, &loop, appeared = std::move(appeared)]() mutable {
    if (calls->stopping || calls->watch) return;
    ++calls->outstanding;
    calls->watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE, nameAppeared,
        nullptr, new SecretServiceWatch{*calls, loop, std::move(appeared)}, watchReleased);
  });
}

}  // namespace pavo
