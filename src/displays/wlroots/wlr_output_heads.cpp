/*
 * Changes output modes through the wlr output management protocol. Listener callbacks build up
 * heads_, each head with its modes, and keep the serial of the latest complete description; a
 * request then turns that state into one configuration covering every known head and waits for the
 * compositor's verdict. Protocol work, from binding to teardown, runs inside callables handed to
 * the connection. Heads and modes are passed to listeners as raw pointers, so each is held by
 * unique_ptr and stays at one address while the vectors grow.
 */
#include "displays/wlroots/wlr_output_heads.h"

#include <wayland-client.h>

#include <algorithm>
#include <optional>

#include <wlr-output-management-unstable-v1-client-protocol.h>

namespace pavo {

struct WlrOutputHeads::Mode {
  zwlr_output_mode_v1* proxy = nullptr;
  int width = 0;
  int height = 0;
  int refresh = 0;
  ~Mode() {
    if (proxy) zwlr_output_mode_v1_destroy(proxy);
  }
};

struct WlrOutputHeads::Head {
  WlrOutputHeads* owner = nullptr;
  zwlr_output_head_v1* proxy = nullptr;
  std::string name;
  std::vector<std::unique_ptr<Mode>> modes;
  ~Head() {
    // Mode proxies are destroyed before the head's; left to member destruction they would go after
    // it.
    modes.clear();
    if (proxy) zwlr_output_head_v1_destroy(proxy);
  }
};

namespace {

using Head = WlrOutputHeads::Head;
using Mode = WlrOutputHeads::Mode;

void modeSize(void* data, zwlr_output_mode_v1*, std::int32_t width, std::int32_t height) {
  static_cast<Mode*>(data)->width = width;
  static_cast<Mode*>(data)->height = height;
}
void modeRefresh(void* data, zwlr_output_mode_v1*, std::int32_t refresh) {
  static_cast<Mode*>(data)->refresh = refresh;
}
void modePreferred(void*, zwlr_output_mode_v1*) {}
// The entry stays in its head, because the mode pointer here is only borrowed, but a zero size
// keeps it from matching a nonzero one in applyNow. Its proxy is destroyed later with the entry.
void modeFinished(void* data, zwlr_output_mode_v1*) {
  static_cast<Mode*>(data)->width = 0;
  static_cast<Mode*>(data)->height = 0;
}

constexpr zwlr_output_mode_v1_listener modeListener = {
    .size = modeSize,
    .refresh = modeRefresh,
    .preferred = modePreferred,
    .finished = modeFinished,
};

void headName(void* data, zwlr_output_head_v1*, const char* name) {
  static_cast<Head*>(data)->name = name;
}
// Handlers with empty bodies are still needed: libwayland aborts when an event arrives for a null
// listener entry.
void headDescription(void*, zwlr_output_head_v1*, const char*) {}
void headPhysicalSize(void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {}
void headMode(void* data, zwlr_output_head_v1*, zwlr_output_mode_v1* proxy) {
  auto* head = static_cast<Head*>(data);
  auto mode = std::make_unique<Mode>();
  mode->proxy = proxy;
  zwlr_output_mode_v1_add_listener(proxy, &modeListener, mode.get());
  head->modes.push_back(std::move(mode));
}
void headEnabled(void*, zwlr_output_head_v1*, std::int32_t) {}
void headCurrentMode(void*, zwlr_output_head_v1*, zwlr_output_mode_v1*) {}
void headPosition(void*, zwlr_output_head_v1*, std::int32_t, std::int32_t) {}
void headTransform(void*, zwlr_output_head_v1*, std::int32_t) {}
void headScale(void*, zwlr_output_head_v1*, wl_fixed_t) {}
void headMake(void*, zwlr_output_head_v1*, const char*) {}
void headModel(void*, zwlr_output_head_v1*, const char*) {}
void headSerial(void*, zwlr_output_head_v1*, const char*) {}

}  // namespace

struct WlrOutputHeads::Events {
  // Erasing the entry runs ~Head, which destroys the modes and then the very proxy this event came
  // for, so nothing may touch head afterwards.
  static void headFinished(void* data, zwlr_output_head_v1*) {
    auto* head = static_cast<Head*>(data);
    auto& heads = head->owner->heads_;
    heads.erase(std::remove_if(heads.begin(), heads.end(),
                               [head](const auto& h) { return h.get() == head; }),
                heads.end());
  }
  static void head(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* proxy) {
    static constexpr zwlr_output_head_v1_listener listener = {
        .name = headName,
        .description = headDescription,
        .physical_size = headPhysicalSize,
        .mode = headMode,
        .enabled = headEnabled,
        .current_mode = headCurrentMode,
        .position = headPosition,
        .transform = headTransform,
        .scale = headScale,
        .finished = headFinished,
        .make = headMake,
        .model = headModel,
        .serial_number = headSerial,
    };
    auto* self = static_cast<WlrOutputHeads*>(data);
    auto head = std::make_unique<Head>();
    head->owner = self;
    head->proxy = proxy;
    zwlr_output_head_v1_add_listener(proxy, &listener, head.get());
    self->heads_.push_back(std::move(head));
  }
  // Done closes a batch of changes; the serial ties a later configuration to the state it
  // describes.
  static void done(void* data, zwlr_output_manager_v1*, std::uint32_t serial) {
    static_cast<WlrOutputHeads*>(data)->serial_ = serial;
  }
  // A null manager_ makes a later applyNow return false at once.
  static void finished(void* data, zwlr_output_manager_v1*) {
    auto* self = static_cast<WlrOutputHeads*>(data);
    self->heads_.clear();
    self->manager_ = nullptr;
  }
};

WlrOutputHeads::WlrOutputHeads(WaylandConnection& connection) : connection_(connection) {
  connection_.call([this] {
    static constexpr zwlr_output_manager_v1_listener listener = {
        .head = Events::head,
        .done = Events::done,
        .finished = Events::finished,
    };
    manager_ = static_cast<zwlr_output_manager_v1*>(
        connection_.bind(&zwlr_output_manager_v1_interface, 2));
    if (!manager_) return;
    zwlr_output_manager_v1_add_listener(manager_, &listener, this);
    // The roundtrip lets the first heads, modes and serial arrive before available_ is set.
    available_ = connection_.roundtrip();
  });
}

WlrOutputHeads::~WlrOutputHeads() {
  connection_.finish([this] {
    // Cleared here rather than by member destruction, so the head and mode proxies are destroyed
    // inside the connection's callable.
    heads_.clear();
    if (manager_) zwlr_output_manager_v1_destroy(manager_);
    manager_ = nullptr;
  });
}

bool WlrOutputHeads::apply(const OutputModeRequest& request,
                           const std::vector<WaylandOutput>& outputs) {
  // The callable owns copies of the arguments and shares the flag, so it refers to nothing in this
  // frame. The flag stays false unless applyNow reports success.
  auto applied = std::make_shared<bool>(false);
  bool ran = connection_.call(
      [this, applied, request, outputs] { *applied = applyNow(request, outputs); });
  return ran && *applied;
}

namespace {

// Pending is also where a failed roundtrip or a missing answer leaves it, and that counts as
// failure.
enum class Outcome { pending, succeeded, failed };

void configured(void* data, zwlr_output_configuration_v1*, Outcome outcome) {
  *static_cast<Outcome*>(data) = outcome;
}

}  // namespace

bool WlrOutputHeads::applyNow(const OutputModeRequest& request,
                              const std::vector<WaylandOutput>& outputs) {
  // Heads and the serial as they are now: a configuration against an older serial is cancelled.
  if (!manager_ || !connection_.roundtrip()) return false;
  static constexpr zwlr_output_configuration_v1_listener listener = {
      .succeeded = [](void* d,
                      zwlr_output_configuration_v1* c) { configured(d, c, Outcome::succeeded); },
      .failed = [](void* d, zwlr_output_configuration_v1* c) { configured(d, c, Outcome::failed); },
      .cancelled = [](void* d,
                      zwlr_output_configuration_v1* c) { configured(d, c, Outcome::failed); },
  };
  // The listener writes through this local's address, so the configuration must be destroyed
  // before the function returns.
  Outcome outcome = Outcome::pending;
  auto* configuration = zwlr_output_manager_v1_create_configuration(manager_, serial_);
  zwlr_output_configuration_v1_add_listener(configuration, &listener, &outcome);
  std::vector<zwlr_output_configuration_head_v1*> settingsMade;
  // The protocol wants every head either enabled or disabled and treats an omission as an error,
  // so a head absent from outputs is disabled explicitly.
  for (const auto& head : heads_) {
    auto output = std::find_if(outputs.begin(), outputs.end(),
                               [&](const WaylandOutput& o) { return o.name == head->name; });
    if (output == outputs.end()) {
      zwlr_output_configuration_v1_disable_head(configuration, head->proxy);
      continue;
    }
    auto* settings = zwlr_output_configuration_v1_enable_head(configuration, head->proxy);
    settingsMade.push_back(settings);
    // Only the named head gets the requested mode; the others are restated from outputs, so they
    // keep their size and rate.
    bool target = head->name == request.name;
    int width = target ? request.width : output->pixelWidth;
    int height = target ? request.height : output->pixelHeight;
    int refresh = target ? request.refreshMilliHertz : output->refreshMilliHertz;
    // A refresh of 0 accepts the first mode of the right size; 60000 takes only an exact 60000, so
    // a mode at 59940 is passed over and a custom mode may be asked for instead.
    auto mode = std::find_if(head->modes.begin(), head->modes.end(), [&](const auto& m) {
      return m->width == width && m->height == height && (!refresh || m->refresh == refresh);
    });
    if (mode != head->modes.end()) {
      zwlr_output_configuration_head_v1_set_mode(settings, (*mode)->proxy);
    } else {
      zwlr_output_configuration_head_v1_set_custom_mode(settings, width, height, refresh);
    }
    zwlr_output_configuration_head_v1_set_position(settings, output->x, output->y);
  }
  zwlr_output_configuration_v1_apply(configuration);
  // An answer may take several roundtrips; the limit of 20 keeps a compositor that never answers
  // from holding the loop forever.
  for (int turn = 0; turn < 20 && outcome == Outcome::pending; ++turn) {
    if (!connection_.roundtrip()) break;
  }
  // The head settings have no destructor of their own: the configuration's takes them.
  for (auto* settings : settingsMade) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(settings));
  zwlr_output_configuration_v1_destroy(configuration);
  // The outputs' new modes and sizes arrive after the answer.
  connection_.roundtrip();
  return outcome == Outcome::succeeded;
}

}  // namespace pavo
