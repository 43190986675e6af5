#include "input/gnome/mutter_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "gnome/bus_call.h"
#include "gnome/linked_sessions.h"
#include "runtime/unique_fd.h"

namespace pavo {

namespace {

constexpr char utf8Text[] = "text/plain;charset=utf-8";
constexpr char plainText[] = "text/plain";
constexpr int readLimitMS = 1000;
constexpr std::size_t textLimit = 1 << 20;
// What another program copied may be a picture; it is kept whole or not at all.
constexpr std::size_t snapshotLimit = 64 << 20;
// A client that does not paste on Ctrl+V (a terminal) does not hold typing up for long.
constexpr int pasteLimitMS = 500;
constexpr int pasteSettleMS = 50;
constexpr int managerLimitMS = 100;
constexpr int readAttempts = 10;
constexpr int readRetryMS = 20;
// linux/input-event-codes.h
constexpr std::uint32_t keyLeftCtrl = 29;
constexpr std::uint32_t keyV = 47;

// Everything until the writer closes, within the time limit.
Result<std::string> readAll(int fd, std::size_t limit) {
  const PavoError failed{"The clipboard didn’t answer."};
  std::string text;
  for (int waited = 0; waited < readLimitMS;) {
    pollfd watch{fd, POLLIN, 0};
    int ready = poll(&watch, 1, 50);
    if (ready < 0) return failed;
    if (ready == 0) {
      waited += 50;
      continue;
    }
    char bytes[4096];
    ssize_t count = read(fd, bytes, sizeof bytes);
    if (count < 0) return failed;
    if (count == 0) return text;
    text.append(bytes, std::size_t(count));
    if (text.size() > limit) return failed;
  }
  return failed;
}

bool writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t count = write(fd, text.data() + done, text.size() - done);
    if (count <= 0) return false;
    done += std::size_t(count);
  }
  return true;
}

// A file descriptor a reply carries, ours to close.
int takeDescriptor(sd_bus_message* reply) {
  int fd = -1;
  if (sd_bus_message_read(reply, "h", &fd) < 0) return -1;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

const std::string* find(const std::vector<std::pair<std::string, std::string>>& contents,
                        std::string_view type) {
  for (const auto& [offeredType, bytes] : contents) {
    if (offeredType == type) return &bytes;
  }
  return nullptr;
}

// SetSelection's options: the types offered.
int appendTypes(sd_bus_message* m, const std::vector<std::string>& types) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", "mime-types");
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', "as");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
  for (const std::string& type : types) {
    if (r >= 0) r = sd_bus_message_append(m, "s", type.c_str());
  }
  for (int level = 0; level < 4 && r >= 0; ++level) r = sd_bus_message_close_container(m);
  return r;
}

// The "mime-types" entry's variant, which Mutter wraps in a one-field structure.
int readTypes(sd_bus_message* m, std::vector<std::string>& types) {
  int r = sd_bus_message_enter_container(m, 'v', "(as)");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'r', "as");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "s");
  const char* type = nullptr;
  while (r >= 0 && (r = sd_bus_message_read(m, "s", &type)) > 0) types.emplace_back(type);
  for (int level = 0; level < 3 && r >= 0; ++level) r = sd_bus_message_exit_container(m);
  return r;
}

void pressPaste(sd_bus* bus, const std::string& path) {
  const std::pair<std::uint32_t, bool> presses[] = {
      {keyLeftCtrl, true}, {keyV, true}, {keyV, false}, {keyLeftCtrl, false}};
  for (auto [code, down] : presses) {
    std::ignore = callMethod(
        bus, mutterRemoteDesktop, path, remoteSession, "NotifyKeyboardKeycode",
        [code, down](sd_bus_message* m) { return sd_bus_message_append(m, "ub", code, int(down)); },
        "");
  }
}

// Serves the bus from inside a bus task until `done` or `limitMS` have passed.
void waitUntil(sd_bus* bus, const std::function<bool()>& done, int limitMS) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMS);
  while (!done()) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return;
    if (r > 0) continue;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    sd_bus_wait(bus,
                std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
  }
}

// Serves the bus from inside a bus task for `ms`; 0 handles what has already come.
void serveFor(sd_bus* bus, int ms) {
  waitUntil(
      bus, [] { return false; }, ms);
}

}  // namespace

struct MutterClipboard::Shared {
  std::mutex mutex;
  Contents offered;  // guarded by mutex: what we hand out while Mutter holds our offer
  // Guarded by mutex: the text of the paste posted last while it has not begun and nothing
  // was posted after it.
  std::shared_ptr<std::string> joinable;
  // Bus thread from here on.
  std::string enabledFor;               // the session whose clipboard is on
  std::vector<std::string> ownerTypes;  // another owner's types; empty for none or us
  std::uint64_t served = 0;             // transfers handed over
  sd_bus_slot* transfers = nullptr;
  sd_bus_slot* owners = nullptr;

  bool enable(sd_bus* bus, const RemoteSession& session) {
    if (enabledFor == session.remotePath) return true;
    release();
    // Watched before enabling: Mutter names the current owner's types as it enables.
    const char* path = session.remotePath.c_str();
    sd_bus_match_signal(bus, &transfers, mutterRemoteDesktop, path, remoteSession,
                        "SelectionTransfer", &Shared::transfer, this);
    sd_bus_match_signal(bus, &owners, mutterRemoteDesktop, path, remoteSession,
                        "SelectionOwnerChanged", &Shared::ownerChanged, this);
    auto enabled = callMethod(
        bus, mutterRemoteDesktop, session.remotePath, remoteSession, "EnableClipboard",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); }, "");
    if (!enabled) {
      release();
      return false;
    }
    enabledFor = session.remotePath;
    // Mutter names the current owner before it answers; that is heard before anything else.
    serveFor(bus, 0);
    return true;
  }

  void release() {
    transfers = sd_bus_slot_unref(transfers);
    owners = sd_bus_slot_unref(owners);
    enabledFor.clear();
    ownerTypes.clear();
  }

  // Offers `contents`, one type or more, as the clipboard.
  bool offer(sd_bus* bus, const std::string& path, Contents contents) {
    std::vector<std::string> types;
    for (const auto& entry : contents) types.push_back(entry.first);
    {
      std::lock_guard lock(mutex);
      offered = std::move(contents);
    }
    auto set = callMethod(
        bus, mutterRemoteDesktop, path, remoteSession, "SetSelection",
        [&types](sd_bus_message* m) { return appendTypes(m, types); }, "");
    return bool(set);
  }

  // One type of another owner's offer. Mutter refuses a read while it is still finishing the
  // one before, which it may be for a moment after that one's end was read.
  std::optional<std::string> readType(sd_bus* bus, const std::string& path,
                                      const std::string& type) {
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
      if (attempt > 0) serveFor(bus, readRetryMS);
      auto opened = callMethod(
          bus, mutterRemoteDesktop, path, remoteSession, "SelectionRead",
          [&type](sd_bus_message* m) { return sd_bus_message_append(m, "s", type.c_str()); }, "");
      const UniqueFd fd(opened ? takeDescriptor(opened->get()) : -1);
      if (!fd) continue;
      auto bytes = readAll(fd.get(), snapshotLimit);
      if (!bytes) return std::nullopt;
      return std::move(*bytes);
    }
    return std::nullopt;
  }

  // What the clipboard holds now, every type of it; none when an owner did not hand it over.
  std::optional<Contents> snapshot(sd_bus* bus, const std::string& path) {
    {
      std::lock_guard lock(mutex);
      if (!offered.empty()) return offered;
    }
    Contents saved;
    for (const std::string& type : ownerTypes) {
      auto bytes = readType(bus, path, type);
      if (!bytes) return std::nullopt;
      saved.emplace_back(type, std::move(*bytes));
    }
    return saved;
  }

  // Ctrl+V into the focused client, with the text on the clipboard until it was taken.
  void paste(sd_bus* bus, const RemoteSession& session, const std::string& text) {
    if (!enable(bus, session)) return;
    serveFor(bus, 0);  // the owner changes Mutter announced meanwhile
    auto saved = snapshot(bus, session.remotePath);
    // The user's clipboard could not be kept: better a character lost than their clipboard.
    if (!saved) return;
    std::uint64_t copied = served;
    if (offer(bus, session.remotePath, {{utf8Text, text}, {plainText, text}})) {
      // Mutter's own clipboard manager copies every new offer first; that is not the paste.
      waitUntil(
          bus, [&] { return served != copied; }, managerLimitMS);
      std::uint64_t before = served;
      pressPaste(bus, session.remotePath);
      waitUntil(
          bus, [&] { return served != before; }, pasteLimitMS);
      // The client reads the pipe on its own time; keys typed next must come after.
      serveFor(bus, pasteSettleMS);
    }
    giveBack(bus, session.remotePath, std::move(*saved));
  }

  // The clipboard as it was. Mutter keeps a copy of whatever text leaves its clipboard, so
  // one that was empty gets empty text: what was typed does not stay behind.
  void giveBack(sd_bus* bus, const std::string& path, Contents saved) {
    if (saved.empty()) saved = {{utf8Text, ""}, {plainText, ""}};
    offer(bus, path, std::move(saved));
  }

  // A client pastes what we offered.
  static int transfer(sd_bus_message* message, void* raw, sd_bus_error*) {
    auto* self = static_cast<Shared*>(raw);
    const char* mime = nullptr;
    std::uint32_t serial = 0;
    if (sd_bus_message_read(message, "su", &mime, &serial) < 0) return 0;
    std::optional<std::string> bytes;
    {
      std::lock_guard lock(self->mutex);
      if (auto found = find(self->offered, mime)) bytes = *found;
    }
    sd_bus* bus = sd_bus_message_get_bus(message);
    auto opened = callMethod(
        bus, mutterRemoteDesktop, self->enabledFor, remoteSession, "SelectionWrite",
        [serial](sd_bus_message* m) { return sd_bus_message_append(m, "u", serial); }, "");
    UniqueFd fd(opened ? takeDescriptor(opened->get()) : -1);
    const bool written = fd && bytes && writeAll(fd.get(), *bytes);
    fd.reset();  // the reader sees the end before Mutter hears the transfer is done
    std::ignore = callMethod(
        bus, mutterRemoteDesktop, self->enabledFor, remoteSession, "SelectionWriteDone",
        [serial, written](sd_bus_message* m) {
          return sd_bus_message_append(m, "ub", serial, int(written));
        },
        "");
    ++self->served;
    return 0;
  }

  // Someone else copied: our offer is gone, theirs has these types.
  static int ownerChanged(sd_bus_message* message, void* raw, sd_bus_error*) {
    bool ours = false;
    std::vector<std::string> types;
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
      const char* key = nullptr;
      r = sd_bus_message_read(message, "s", &key);
      if (r >= 0 && std::strcmp(key, "session-is-owner") == 0) {
        int value = 0;
        r = sd_bus_message_read(message, "v", "b", &value);
        ours = value != 0;
      } else if (r >= 0 && std::strcmp(key, "mime-types") == 0) {
        r = readTypes(message, types);
      } else if (r >= 0) {
        r = skipVariant(message);
      }
      if (r >= 0) r = sd_bus_message_exit_container(message);
    }
    auto* self = static_cast<Shared*>(raw);
    self->ownerTypes = ours ? std::vector<std::string>{} : std::move(types);
    std::lock_guard lock(self->mutex);
    if (!ours) self->offered.clear();
    return 0;
  }
};

MutterClipboard::MutterClipboard(GnomeBus& bus, RemoteSessions& sessions)
    : bus_(bus), sessions_(sessions), shared_(std::make_shared<Shared>()) {}

MutterClipboard::~MutterClipboard() {
  // The slots point at the shared state, so it lives until the bus thread lets go of them.
  bus_.post([shared = shared_](sd_bus*) { shared->release(); });
}

std::optional<std::string> MutterClipboard::readText() {
  auto session = sessions_.newest();
  if (!session) return std::nullopt;
  {
    // Our own offer is answered here: the bus thread cannot serve it while it reads.
    std::lock_guard lock(shared_->mutex);
    auto ours = find(shared_->offered, utf8Text);
    if (ours && shared_->enabledFor == session->remotePath) return *ours;
  }
  auto text = bus_.ask<std::string>([shared = shared_, session = *session](sd_bus* bus) {
    const PavoError failed{"The clipboard didn’t answer."};
    if (!shared->enable(bus, session)) return Result<std::string>(failed);
    auto opened = callMethod(
        bus, mutterRemoteDesktop, session.remotePath, remoteSession, "SelectionRead",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", utf8Text); }, failed.message);
    if (!opened) return Result<std::string>(opened.error());
    const UniqueFd fd(takeDescriptor(opened->get()));
    if (!fd) return Result<std::string>(failed);
    return readAll(fd.get(), textLimit);
  });
  if (!text) return std::nullopt;
  return *text;
}

bool MutterClipboard::writeText(const std::string& text) {
  auto write = [shared = shared_, text](sd_bus* bus, const RemoteSession& session) {
    if (!bus || !shared->enable(bus, session)) return false;
    return shared->offer(bus, session.remotePath, {{utf8Text, text}, {plainText, text}});
  };
  // A capture still starting: the text goes on the clipboard, in order with the input, once
  // its session runs.
  if (sessions_.waiting()) {
    return sessions_.use(std::nullopt, [this, write](const RemoteSession& session) {
      keepOrder();
      bus_.post([write, session](sd_bus* bus) { write(bus, session); });
    });
  }
  auto session = sessions_.newest();
  if (!session) return false;
  keepOrder();
  auto offered = bus_.ask<void>([write, session = *session](sd_bus* bus) {
    if (!write(bus, session)) return Result<void>(PavoError{"The clipboard refused the text."});
    return Result<void>();
  });
  return bool(offered);
}

void MutterClipboard::paste(const std::string& text) {
  if (sessions_.waiting()) {
    sessions_.use(std::nullopt, [this, text](const RemoteSession&) { paste(text); });
    return;
  }
  auto session = sessions_.newest();
  if (!session) return;
  auto waiting = std::make_shared<std::string>(text);
  {
    // Text right after text not yet pasted joins it: one paste, not one per character.
    std::lock_guard lock(shared_->mutex);
    if (shared_->joinable) {
      *shared_->joinable += text;
      return;
    }
    shared_->joinable = waiting;
  }
  bus_.post([shared = shared_, session = *session, waiting](sd_bus* bus) {
    std::string joined;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->joinable == waiting) shared->joinable.reset();
      joined = std::move(*waiting);
    }
    if (bus) shared->paste(bus, session, joined);
  });
}

void MutterClipboard::keepOrder() {
  std::lock_guard lock(shared_->mutex);
  shared_->joinable.reset();
}

Result<void> MutterClipboard::connection() {
  if (!bus_.compositorPresent()) return PavoError{compositorLost};
  return {};
}

}  // namespace pavo
