/*
 * Turns libpulse's asynchronous requests into blocking calls. Each request keeps an answer object
 * on the stack, passes its address as user data and waits in await. The callbacks defined here
 * store their data before they call finish, because the waiter reads it afterwards. A result
 * counts only if the answer arrived and also reports success; otherwise the caller gets nullopt or
 * false.
 */
#include "voice/linux/pulse_requests.h"

#include <pulse/introspect.h>

namespace pavo::pulse {
namespace {

struct DeviceList : PulseConnection::Completion {
  std::vector<Device> devices;
};

// libpulse calls this once per device with last at 0, then once more to close the list: positive
// at its end, negative on an error. Two devices thus take three calls, and only the third finishes
// the wait. The name is copied because info is valid only during the call.
template <typename Info>
void onDevice(pa_context*, const Info* info, int last, void* list) {
  auto& answer = *static_cast<DeviceList*>(list);
  if (last == 0 && info) {
    answer.devices.push_back(Device{info->name ? info->name : "", info->owner_module});
    return;
  }
  answer.success = last > 0;
  answer.finish();
}

template <typename Issue>
std::optional<std::vector<Device>> list(PulseConnection& connection, Issue issue) {
  DeviceList answer{{.self = &connection}, {}};
  // An empty vector means the server has no such devices. An error after some entries gives
  // nullopt, so a partial list is never taken for a whole one.
  if (!connection.await(answer.done, [&] { return issue(connection.context(), &answer); }) ||
      !answer.success) {
    return std::nullopt;
  }
  return std::move(answer.devices);
}

struct Index : PulseConnection::Completion {
  std::uint32_t index = PA_INVALID_INDEX;
};

struct Name : PulseConnection::Completion {
  std::string name;
};

}  // namespace

std::optional<std::vector<Device>> sources(PulseConnection& connection) {
  return list(connection, [](pa_context* context, DeviceList* answer) {
    return pa_context_get_source_info_list(context, onDevice<pa_source_info>, answer);
  });
}

std::optional<std::vector<Device>> sinks(PulseConnection& connection) {
  return list(connection, [](pa_context* context, DeviceList* answer) {
    return pa_context_get_sink_info_list(context, onDevice<pa_sink_info>, answer);
  });
}

bool setDefaultSource(PulseConnection& connection, const std::string& name) {
  PulseConnection::Completion answer{.self = &connection};
  // False covers both a missing answer and a refusal.
  return connection.await(answer.done, [&] {
    return pa_context_set_default_source(connection.context(), name.c_str(),
                                         PulseConnection::onSuccess, &answer);
  }) && answer.success;
}

std::optional<std::string> serverName(PulseConnection& connection) {
  Name answer{{.self = &connection}, {}};
  auto onInfo = [](pa_context*, const pa_server_info* info, void* name) {
    auto& found = *static_cast<Name*>(name);
    // An answer without a name counts as a failure, so the string is never built from a null
    // pointer. PulseOutput::selectLoopback treats that case as a server other than PipeWire.
    found.success = info && info->server_name;
    if (found.success) found.name = info->server_name;
    found.finish();
  };
  if (!connection.await(
          answer.done,
          [&] { return pa_context_get_server_info(connection.context(), onInfo, &answer); }) ||
      !answer.success) {
    return std::nullopt;
  }
  return answer.name;
}

std::optional<std::uint32_t> loadModule(PulseConnection& connection, const std::string& name,
                                        const std::string& arguments) {
  Index answer{{.self = &connection}};
  auto onLoaded = [](pa_context*, std::uint32_t index, void* loaded) {
    auto& found = *static_cast<Index*>(loaded);
    found.index = index;
    // A failed load is reported through the index itself. A valid one is what unloadModule takes
    // later.
    found.success = index != PA_INVALID_INDEX;
    found.finish();
  };
  if (!connection.await(answer.done,
                        [&] {
                          return pa_context_load_module(connection.context(), name.c_str(),
                                                        arguments.c_str(), onLoaded, &answer);
                        }) ||
      !answer.success) {
    return std::nullopt;
  }
  return answer.index;
}

bool unloadModule(PulseConnection& connection, std::uint32_t index) {
  PulseConnection::Completion answer{.self = &connection};
  return connection.await(answer.done, [&] {
    return pa_context_unload_module(connection.context(), index, PulseConnection::onSuccess,
                                    &answer);
  }) && answer.success;
}

bool restartSink(PulseConnection& connection, const std::string& name) {
  // Each call has its own Completion and waits on it, so the answer to the suspension cannot be
  // mistaken for the one to the resumption.
  auto suspend = [&](int suspended) {
    PulseConnection::Completion answer{.self = &connection};
    return connection.await(answer.done, [&] {
      return pa_context_suspend_sink_by_name(connection.context(), name.c_str(), suspended,
                                             PulseConnection::onSuccess, &answer);
    }) && answer.success;
  };
  // A refused suspension leaves the sink as it was; the resumption is what must succeed.
  static_cast<void>(suspend(1));
  return suspend(0);
}

}  // namespace pavo::pulse
