#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gnome/gnome_bus.h"
#include "gnome/remote_sessions.h"
#include "input/pasteboard.h"

namespace pavo {

// The clipboard on GNOME under Wayland through the running capture's remote-desktop session:
// EnableClipboard once per session; writing offers the text (SetSelection) and hands it over
// when a client asks (SelectionTransfer, SelectionWrite); reading asks the owner for UTF-8
// text (SelectionRead) and waits at most 1 s for it. Without a session there is no clipboard.
class MutterClipboard final : public Pasteboard {
 public:
  MutterClipboard(GnomeBus& bus, RemoteSessions& sessions);
  ~MutterClipboard() override;
  MutterClipboard(const MutterClipboard&) = delete;
  MutterClipboard& operator=(const MutterClipboard&) = delete;

  std::optional<std::string> readText() override;
  bool writeText(const std::string& text) override;
  Result<void> connection() override;

 private:
  // What the bus thread's handlers share with this object; it goes once the bus lets go.
  struct Shared;

  GnomeBus& bus_;
  RemoteSessions& sessions_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pavo
