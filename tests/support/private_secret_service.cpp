/*
 * Runs a D-Bus daemon and a gnome-keyring-daemon of the test's own and works on them with
 * command-line tools. The constructor starts the bus, then sets its address and the two folders in
 * the environment, where the programs started later find them. startKeyring() comes next;
 * freeze(), resume() and replaceKeyring() act on the process it started. Methods that start a
 * daemon wait until its name has an owner on the bus, so a true result means it can be called.
 */
#include "support/private_secret_service.h"

#include <gio/gio.h>
#include <signal.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "support/eventually.h"
#include "support/private_bus_config.h"

namespace pavo::testing {

namespace fs = std::filesystem;

PrivateSecretService::PrivateSecretService(const fs::path& dir)
    : data_(dir / "data"), runtime_(dir / "run") {
  fs::create_directories(data_);
  fs::create_directories(runtime_);
  // The XDG standard wants XDG_RUNTIME_DIR to be accessible to its owner alone.
  fs::permissions(runtime_, fs::perms::owner_all);
  writePrivateBusConfig(dir / "bus.conf", dir / "bus");
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(),
                               "--nofork", "--print-address=1"});
  // The address is complete once its newline has arrived. Without one in 5 seconds the constructor
  // ends early, with address_ empty and the environment not set.
  if (!bus_->waitForOutput("\n", 5.0)) return;
  address_ = bus_->output().substr(0, bus_->output().find('\n'));
  busEnvironment_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  dataEnvironment_.emplace("XDG_DATA_HOME", data_.string());
  runtimeEnvironment_.emplace("XDG_RUNTIME_DIR", runtime_.string());
}

PrivateSecretService::~PrivateSecretService() {
  // A stopped process does not handle a termination signal until it is continued, so this comes
  // before the keyring is ended. bus_ is a member not reset here, so the bus is still there while
  // the others end.
  resume();
  prompter_.reset();
  keyring_.reset();
  replaced_.reset();
}

bool PrivateSecretService::startKeyring(bool unlocked) {
  std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  if (unlocked) argv.emplace_back("--unlock");
  keyring_ = std::make_unique<ChildProcess>(argv);
  // --unlock reads the login keyring's password from standard input.
  if (unlocked) keyring_->write("throwaway");
  // Closing the input marks the end of the password; a locked start gets an empty input.
  keyring_->closeInput();
  frozen_ = false;
  return eventually([this] { return owned(); }, 10.0);
}

void PrivateSecretService::freeze() {
  // A stopped daemon keeps its connection and its bus name, so calls still reach it but get no
  // answer.
  if (keyring_ && kill(keyring_->pid(), SIGSTOP) == 0) frozen_ = true;
}

void PrivateSecretService::resume() {
  if (keyring_ && frozen_ && kill(keyring_->pid(), SIGCONT) == 0) frozen_ = false;
}

bool PrivateSecretService::store(const std::string& value) {
  ChildProcess tool({"secret-tool", "store", "--label=Pavo Host (host)", "service",
                     "app.pavo.host.v1", "account", "host"});
  tool.write(value);
  tool.closeInput();
  // A time-out gives no exit status, which compares unequal to 0 and so counts as a failure.
  return tool.wait(10.0) == std::optional<int>(0);
}

std::optional<std::string> PrivateSecretService::lookup() {
  ChildProcess tool({"secret-tool", "lookup", "service", "app.pavo.host.v1", "account", "host"});
  tool.closeInput();
  // A missing item and a time-out both come back as no value.
  if (tool.wait(10.0) != std::optional<int>(0)) return std::nullopt;
  return tool.output();
}

bool PrivateSecretService::replaceKeyring() {
  // The name can have an owner right through the change, so owned() could answer true for the old
  // daemon. Comparing owners tells the two apart, because a bus does not reuse unique names.
  std::string before = owner();
  auto next = std::make_unique<ChildProcess>(std::vector<std::string>{
      "gnome-keyring-daemon", "--foreground", "--replace", "--unlock", "--components=secrets"});
  next->write("throwaway");
  next->closeInput();
  // The one replaced ends on its own; kept until then so that it is reaped.
  replaced_ = std::exchange(keyring_, std::move(next));
  frozen_ = false;
  return eventually(
      [&] {
        std::string now = owner();
        return !now.empty() && now != before;
      },
      10.0);
}

bool PrivateSecretService::startPrompter(const std::string& display) {
  // env sets DISPLAY for this program alone and then becomes it, so the child's PID is the
  // prompter's.
  prompter_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"env", "DISPLAY=" + display, "/usr/libexec/gcr-prompter"});
  return eventually([this] { return owned("org.gnome.keyring.SystemPrompter"); }, 10.0);
}

// gnome-keyring's own call for unlocking with the password in hand, on a connection of this
// bus: the secret travels in a "plain" session opened on the same connection.
bool PrivateSecretService::unlockAnotherWay() {
  GError* error = nullptr;
  // A connection of its own, not GLib's shared one, so closing it at the end affects no other user
  // of the bus.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return false;
  }
  const char* service = "org.freedesktop.secrets";
  const char* root = "/org/freedesktop/secrets";
  GVariant* opened = g_dbus_connection_call_sync(
      bus, service, root, "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  GVariant* unlocked = nullptr;
  if (opened != nullptr) {
    GVariant* output = nullptr;
    const char* session = nullptr;
    // `session` points into `opened`, which is therefore released after the second call. `output`
    // is a new reference and is released separately.
    g_variant_get(opened, "(v&o)", &output, &session);
    static const char password[] = "throwaway";
    // The value is floating, so the arguments of the call take it over and it needs no unref. The
    // length leaves out the zero byte that ends the C string.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, sizeof password - 1, 1),
        "text/plain");
    unlocked = g_dbus_connection_call_sync(
        bus, service, root, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_variant_unref(output);
    g_variant_unref(opened);
  }
  bool done = unlocked != nullptr;
  if (unlocked != nullptr) g_variant_unref(unlocked);
  // At most one error is set, because the second call is made when the first has succeeded.
  if (error != nullptr) {
    std::fprintf(stderr, "unlock: %s\n", error->message);
    g_error_free(error);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return done;
}

std::string PrivateSecretService::owner() const {
  ChildProcess ask({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                    "string:org.freedesktop.secrets"});
  if (ask.wait(2.0) != std::optional<int>(0)) return {};
  const std::string& reply = ask.output();
  auto open = reply.find("string \"");
  if (open == std::string::npos) return {};
  // Skips the 8 characters up to and including the opening quote, so a reply with string ":1.7"
  // gives :1.7.
  open += 8;
  return reply.substr(open, reply.find('"', open) - open);
}

bool PrivateSecretService::owned(const std::string& name) const {
  ChildProcess ask({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                    "string:" + name});
  return ask.waitForOutput("boolean true", 2.0);
}

}  // namespace pavo::testing
