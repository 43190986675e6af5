#include "input/gnome/mutter_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "gnome/bus_call.h"

namespace pavo {

namespace {

constexpr char remoteSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char utf8Text[] = "text/plain;charset=utf-8";
constexpr char plainText[] = "text/plain";
constexpr int readLimitMS = 1000;
constexpr std::size_t textLimit = 1 << 20;

// Everything until the writer closes, within the time limit.
Result<std::string> readAll(int fd) {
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
    if (text.size() > textLimit) return failed;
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

}  // namespace

struct MutterClipboard::Shared {
  std::mutex mutex;
  std::optional<std::string> offered;  // guarded by mutex: our text while Mutter holds our offer
  // Bus thread from here on.
  std::string enabledFor;  // the session whose clipboard is on
  sd_bus_slot* transfers = nullptr;
  sd_bus_slot* owners = nullptr;

  bool enable(sd_bus* bus, const RemoteSession& session) {
    if (enabledFor == session.remotePath) return true;
    release();
    auto enabled = callMethod(
        bus, mutterRemoteDesktop, session.remotePath, remoteSession, "EnableClipboard",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); }, "");
    if (!enabled) return false;
    const char* path = session.remotePath.c_str();
    sd_bus_match_signal(bus, &transfers, mutterRemoteDesktop, path, remoteSession,
                        "SelectionTransfer", &Shared::transfer, this);
    sd_bus_match_signal(bus, &owners, mutterRemoteDesktop, path, remoteSession,
                        "SelectionOwnerChanged", &Shared::ownerChanged, this);
    enabledFor = session.remotePath;
    return true;
  }

  void release() {
    transfers = sd_bus_slot_unref(transfers);
    owners = sd_bus_slot_unref(owners);
    enabledFor.clear();
  }

  // A client pastes what we offered.
  static int transfer(sd_bus_message* message, void* raw, sd_bus_error*) {
    auto* self = static_cast<Shared*>(raw);
    const char* mime = nullptr;
    std::uint32_t serial = 0;
    if (sd_bus_message_read(message, "su", &mime, &serial) < 0) return 0;
    std::optional<std::string> text;
    {
      std::lock_guard lock(self->mutex);
      text = self->offered;
    }
    sd_bus* bus = sd_bus_message_get_bus(message);
    auto opened = callMethod(
        bus, mutterRemoteDesktop, self->enabledFor, remoteSession, "SelectionWrite",
        [serial](sd_bus_message* m) { return sd_bus_message_append(m, "u", serial); }, "");
    int fd = opened ? takeDescriptor(opened->get()) : -1;
    bool written = fd >= 0 && text && writeAll(fd, *text);
    if (fd >= 0) close(fd);
    [[maybe_unused]] auto done = callMethod(
        bus, mutterRemoteDesktop, self->enabledFor, remoteSession, "SelectionWriteDone",
        [serial, written](sd_bus_message* m) {
          return sd_bus_message_append(m, "ub", serial, int(written));
        },
        "");
    return 0;
  }

  // Someone else copied: our offer is gone.
  static int ownerChanged(sd_bus_message* message, void* raw, sd_bus_error*) {
    bool ours = false;
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
      const char* key = nullptr;
      r = sd_bus_message_read(message, "s", &key);
      if (r >= 0 && std::strcmp(key, "session-is-owner") == 0) {
        int value = 0;
        r = sd_bus_message_read(message, "v", "b", &value);
        ours = value != 0;
      } else if (r >= 0) {
        r = skipVariant(message);
      }
      if (r >= 0) r = sd_bus_message_exit_container(message);
    }
    auto* self = static_cast<Shared*>(raw);
    std::lock_guard lock(self->mutex);
    if (!ours) self->offered.reset();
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
    if (shared_->offered && shared_->enabledFor == session->remotePath) return shared_->offered;
  }
  auto text = bus_.ask<std::string>([shared = shared_, session = *session](sd_bus* bus) {
    const PavoError failed{"The clipboard didn’t answer."};
    if (!shared->enable(bus, session)) return Result<std::string>(failed);
    auto opened = callMethod(
        bus, mutterRemoteDesktop, session.remotePath, remoteSession, "SelectionRead",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", utf8Text); }, failed.message);
    if (!opened) return Result<std::string>(opened.error());
    int fd = takeDescriptor(opened->get());
    if (fd < 0) return Result<std::string>(failed);
    auto read = readAll(fd);
    close(fd);
    return read;
  });
  if (!text) return std::nullopt;
  return *text;
}

bool MutterClipboard::writeText(const std::string& text) {
  auto session = sessions_.newest();
  if (!session) return false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->offered = text;
  }
  auto offered = bus_.ask<void>([shared = shared_, session = *session](sd_bus* bus) {
    const PavoError refused{"The clipboard refused the text."};
    if (!shared->enable(bus, session)) return Result<void>(refused);
    auto set = callMethod(
        bus, mutterRemoteDesktop, session.remotePath, remoteSession, "SetSelection",
        [](sd_bus_message* m) {
          return sd_bus_message_append(m, "a{sv}", 1, "mime-types", "as", 2, utf8Text, plainText);
        },
        refused.message);
    if (!set) return Result<void>(set.error());
    return Result<void>();
  });
  return bool(offered);
}

Result<void> MutterClipboard::connection() {
  if (!bus_.compositorPresent()) return PavoError{compositorLost};
  return {};
}

}  // namespace pavo
