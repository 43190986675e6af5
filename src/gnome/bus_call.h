#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wire/pavo_error.h"

struct sd_bus;
struct sd_bus_message;

namespace pavo {

// A message the caller owns; unreferenced when it goes.
struct BusMessageRelease {
  void operator()(sd_bus_message* message) const;
};
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageRelease>;

// A dictionary entry of an `a{sv}` option list: an unsigned or a string value.
struct BusOption {
  std::string key;
  std::uint32_t number = 0;
  std::string text;  // used instead of `number` when not empty
};

// One method call to `service` at `path` on the bus thread, waiting at most 2 s. `append`
// adds the arguments. A refusal or no answer fails with `failure`.
Result<BusMessage> callMethod(sd_bus* bus, const char* service, const std::string& path,
                              const char* interface, const char* method,
                              const std::function<int(sd_bus_message*)>& append,
                              const std::string& failure);
// Whether `name` has an owner on the bus; false when the bus does not answer.
bool nameHasOwner(sd_bus* bus, const char* name);
// Appends `options` as an `a{sv}`.
int appendOptions(sd_bus_message* message, const std::vector<BusOption>& options);
// Skips the rest of an `a{sv}` entry's variant after its key was read; for unknown keys.
int skipVariant(sd_bus_message* message);

}  // namespace pavo
