#include "access/linux/secret_service_vault.h"

#include <libsecret/secret.h>

#include <map>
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

// Who waits for an asynchronous read's answer.
struct ReadWaiter {
  MainLoop* loop;
  SecretStore::ReadDone done;
};

// One asynchronous read: a private connection to the service (not libsecret's shared one, which
// would keep talking to a service that has since gone away), a search that never prompts, and
// for a locked item its unlock, which may wait on a prompt. While it waits, the search looks
// again now and then whether the item has been unlocked another way. The unlock is never
// cancelled: gnome-keyring aborts when a client dismisses its unlock prompt. The call ends once
// its answer is out and every GLib call it made is back.
struct SecretReadCall {
  SecretServiceCalls& calls;
  std::vector<ReadWaiter> waiters;
  std::string account;
  GHashTable* attributes;                           // borrows `account`
  GCancellable* cancellable = g_cancellable_new();  // for all but the unlock
  SecretService* service = nullptr;
  std::string owner;          // the unique name of the service it talks to, once open
  GSource* checks = nullptr;  // the unlock checks' timer while the unlock waits
  bool checking = false;      // a search under way
  bool unlocking = false;     // the unlock under way
  bool answered = false;
  int pending = 0;  // GLib calls not back yet, but the unlock

  SecretReadCall(SecretServiceCalls& vault, std::string_view name) : calls(vault), account(name) {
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

namespace {
void startRead(SecretReadCall* call);
}  // namespace

struct SecretServiceCalls {
  // Per account, the read not yet answered, which later ones join.
  std::map<std::string, SecretReadCall*, std::less<>> reading;
  std::set<SecretReadCall*> live;
  std::optional<guint> watch;
  int outstanding = 0;  // GLib calls of the reads but their unlocks, and the watch
  bool stopping = false;

  void join(MainLoop& loop, std::string_view account, SecretStore::ReadDone done) {
    auto [at, fresh] = reading.try_emplace(std::string(account), nullptr);
    if (fresh) {
      at->second = new SecretReadCall(*this, account);
      live.insert(at->second);
      startRead(at->second);
    }
    at->second->waiters.push_back({&loop, std::move(done)});
  }

  void begin(SecretReadCall& call) {
    ++call.pending;
    ++outstanding;
  }

  // One GLib call of `call` came back, after it started any next one.
  void end(SecretReadCall& call) {
    --call.pending;
    --outstanding;
    release(call);
  }

  void release(SecretReadCall& call) {
    if (call.pending > 0 || call.unlocking || !call.answered) return;
    live.erase(&call);
    delete &call;
  }

  // The first answer counts. Later reads start afresh.
  void answer(SecretReadCall& call, Result<std::optional<Bytes>> result) {
    if (call.answered) return;
    call.answered = true;
    if (auto at = reading.find(call.account); at != reading.end() && at->second == &call) {
      reading.erase(at);
    }
    for (ReadWaiter& waiter : std::exchange(call.waiters, {})) {
      if (stopping) break;
      waiter.loop->post(
          [done = std::move(waiter.done), result]() mutable { done(std::move(result)); });
    }
    stopChecks(call);
  }

  void stopChecks(SecretReadCall& call) {
    if (!call.checks) return;
    g_source_destroy(call.checks);
    g_source_unref(std::exchange(call.checks, nullptr));
  }

  // Those waiting stop waiting; the read goes on, so that the next one joins it rather than
  // asking the service a second time.
  void cancelReads() {
    for (auto& [account, call] : reading) call->waiters.clear();
  }

  // A read that was talking to a service that is no longer the one on the bus will never hear
  // from it (a prompt's answer comes as a signal from that service): it fails as unanswered.
  void ownerIs(const std::string& owner) {
    std::vector<SecretReadCall*> stale;
    for (auto& [account, call] : reading) {
      if (!call->owner.empty() && call->owner != owner) stale.push_back(call);
    }
    for (SecretReadCall* call : stale) answer(*call, readFailure(-1));
  }

  // Cancelling may bring calls back at once, which ends them: the set is copied first.
  void cancelAll() {
    stopping = true;
    std::vector<GCancellable*> cancellables;
    for (SecretReadCall* call : live) {
      call->waiters.clear();
      stopChecks(*call);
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

// How often a read waiting on an unlock looks whether the item can be read without it.
constexpr guint unlockCheckMS = 1000;

void search(SecretReadCall* call, GAsyncReadyCallback done) {
  call->calls.begin(*call);
  call->checking = true;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
  secret_service_search(call->service, vaultSchema(), call->attributes, flags, call->cancellable,
                        done, call);
}

struct ItemsUnref {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsUnref>;

// What a search found: an error, or the secret of an unlocked item and the locked items.
struct Found {
  Error error;
  Value value;
  Items locked;
};

Found found(SecretReadCall* call, GAsyncResult* result) {
  Found out;
  GError* rawError = nullptr;
  GList* items = secret_service_search_finish(call->service, result, &rawError);
  out.error.reset(rawError);
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) {
      out.locked.reset(g_list_prepend(out.locked.release(), g_object_ref(item)));
    } else if (!out.value) {
      out.value.reset(secret_item_get_secret(item));
    }
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

void checkDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  call->checking = false;
  Found items = found(call, result);
  if (items.value) call->calls.answer(*call, lookedUp(Error(), items.value));
  call->calls.end(*call);
}

gboolean checkUnlocked(gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  if (!call->checking) search(call, checkDone);
  return G_SOURCE_CONTINUE;
}

void searchedAgain(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  call->checking = false;
  Found items = found(call, result);
  if (items.error) {
    call->calls.answer(*call, readFailure(statusOf(*items.error)));
  } else if (items.value || !items.locked) {
    call->calls.answer(*call, lookedUp(Error(), items.value));
  } else {
    call->calls.answer(*call, readFailure(SECRET_ERROR_IS_LOCKED));
  }
  call->calls.end(*call);
}

// A locked item whose unlock prompt was dismissed, or could not be shown, is no missing item:
// taken for one, it would let an empty list replace the stored one.
void unlockDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  call->unlocking = false;
  GError* rawError = nullptr;
  gint unlocked = secret_service_unlock_finish(call->service, result, nullptr, &rawError);
  Error error(rawError);
  if (call->calls.stopping || call->answered) return call->calls.release(*call);
  call->calls.stopChecks(*call);
  if (error) {
    call->calls.answer(*call, readFailure(statusOf(*error)));
  } else if (unlocked == 0) {
    call->calls.answer(*call, readFailure(SECRET_ERROR_IS_LOCKED));
  } else if (!call->checking) {
    search(call, searchedAgain);
    return;
  }
  call->calls.release(*call);
}

void firstSearchDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  call->checking = false;
  Found items = found(call, result);
  if (items.error) {
    call->calls.answer(*call, readFailure(statusOf(*items.error)));
  } else if (items.value || !items.locked) {
    call->calls.answer(*call, lookedUp(Error(), items.value));
  } else if (!call->answered) {
    call->unlocking = true;
    secret_service_unlock(call->service, items.locked.get(), nullptr, unlockDone, call);
    call->checks = g_timeout_source_new(unlockCheckMS);
    g_source_set_callback(call->checks, checkUnlocked, call, nullptr);
    g_source_attach(call->checks, g_main_context_get_thread_default());
  }
  call->calls.end(*call);
}

void serviceOpened(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<SecretReadCall*>(data);
  GError* rawError = nullptr;
  call->service = secret_service_open_finish(result, &rawError);
  Error error(rawError);
  if (error) {
    call->calls.answer(*call, readFailure(statusOf(*error)));
  } else if (!call->answered) {
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(call->service));
    if (owner) call->owner = owner;
    g_free(owner);
    search(call, firstSearchDone);
  }
  call->calls.end(*call);
}

void startRead(SecretReadCall* call) {
  call->calls.begin(*call);
  secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, call->cancellable,
                      serviceOpened, call);
}

void nameAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* watch = static_cast<SecretServiceWatch*>(data);
  watch->calls.ownerIs(owner);
  if (!watch->calls.stopping) watch->loop.post(watch->appeared);
}

void nameVanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<SecretServiceWatch*>(data)->calls.ownerIs("");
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

// One read per account at a time at the service: one asked for meanwhile waits for its answer.
void SecretServiceVault::readLater(MainLoop& loop, std::string_view account, ReadDone done) {
  SecretServiceCalls* calls = calls_.get();
  thread_->invoke([calls, &loop, name = std::string(account), done = std::move(done)]() mutable {
    if (!calls->stopping) calls->join(loop, name, std::move(done));
  });
}

void SecretServiceVault::cancelReads() {
  SecretServiceCalls* calls = calls_.get();
  thread_->invoke([calls] { calls->cancelReads(); });
}

void SecretServiceVault::watchService(MainLoop& loop, std::function<void()> appeared) {
  SecretServiceCalls* calls = calls_.get();
  thread_->invoke([calls, &loop, appeared = std::move(appeared)]() mutable {
    if (calls->stopping || calls->watch) return;
    ++calls->outstanding;
    calls->watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE, nameAppeared,
        nameVanished, new SecretServiceWatch{*calls, loop, std::move(appeared)}, watchReleased);
  });
}

}  // namespace pavo
