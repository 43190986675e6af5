/*
 * Wraps sd-bus for blocking method calls and `a{sv}` arguments. `callMethod` builds a message,
 * lets the caller append to it, sends it and hands over the reply, with each failure turned into
 * the caller's own text. The append helpers return sd-bus's negative error codes, so they fit
 * straight into its `append` callback.
 */
#include "gnome/bus_call.h"

#include <systemd/sd-bus.h>

namespace pavo {

void BusMessageRelease::operator()(sd_bus_message* message) const {
  sd_bus_message_unref(message);
}

Result<BusMessage> callMethod(sd_bus* bus, const char* service, const std::string& path,
                              const char* interface, const char* method,
                              const std::function<int(sd_bus_message*)>& append,
                              const std::string& failure) {
  if (!bus) return PavoError{failure};
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, service, path.c_str(), interface, method) < 0) {
    return PavoError{failure};
  }
  BusMessage call(raw);
  // A call without arguments passes no `append`. On failure `call` releases the half-built
  // message.
  if (append && append(call.get()) < 0) return PavoError{failure};
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call(bus, call.get(), 2'000'000, &error, &reply);
  // The bus's own error text is dropped; callers see only `failure`.
  sd_bus_error_free(&error);
  if (r < 0) return PavoError{failure};
  return BusMessage(reply);
}

bool nameHasOwner(sd_bus* bus, const char* name) {
  sd_bus_message* reply = nullptr;
  // sd-bus writes a D-Bus boolean as an int, so a C++ bool would be too small.
  int owned = 0;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name);
  if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  return r >= 0 && owned;
}

// After a failed step nothing more is appended. No options still make a valid, empty array.
int appendOptions(sd_bus_message* message, const std::vector<BusOption>& options) {
  int r = sd_bus_message_open_container(message, 'a', "{sv}");
  for (const BusOption& option : options) {
    if (r >= 0) r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(message, "s", option.key.c_str());
    if (r < 0) return r;
    r = option.text.empty() ? sd_bus_message_append(message, "v", "u", option.number)
                            : sd_bus_message_append(message, "v", "s", option.text.c_str());
    if (r >= 0) r = sd_bus_message_close_container(message);
  }
  if (r >= 0) r = sd_bus_message_close_container(message);
  return r;
}

// Skips the whole value whatever its type, which leaves the reader at the end of the entry.
int skipVariant(sd_bus_message* message) {
  return sd_bus_message_skip(message, "v");
}

}  // namespace pavo
