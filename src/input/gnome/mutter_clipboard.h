#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gnome/gnome_bus.h"
#include "gnome/remote_sessions.h"
#include "input/pasteboard.h"

namespace pavo {

// The clipboard on GNOME under Wayland through the running capture's remote-desktop session:
// EnableClipboard once per session; writing offers the text (SetSelection) and hands it over
// when a client asks (SelectionTransfer, SelectionWrite); reading asks the owner for UTF-8
// text (SelectionRead) and waits at most 1 s for it. While a capture starts, writes and pastes
// wait for its session, in order with the other input; without one there is no clipboard.
// It also types text Mutter's keymap cannot: pasted with Ctrl+V, the clipboard given back.
class MutterClipboard final : public Pasteboard {
 public:
  MutterClipboard(GnomeBus& bus, RemoteSessions& sessions);
  ~MutterClipboard() override;
  MutterClipboard(const MutterClipboard&) = delete;
  MutterClipboard& operator=(const MutterClipboard&) = delete;

  std::optional<std::string> readText() override;
  bool writeText(const std::string& text) override;
  Result<void> connection() override;
  // Any thread; in order with the input posted to the bus. Puts `text` on the clipboard,
  // presses Ctrl+V, waits at most 0.5 s for the focused client to take it, then gives back
  // every type of what the clipboard held before. Nothing is typed when that could not be
  // kept. Never for secrets: the text is on the clipboard meanwhile.
  void paste(const std::string& text);
  // Any thread: other input was posted to the bus, so later text is not joined to that before.
  void keepOrder();

 private:
  // What the bus thread's handlers share with this object; it goes once the bus lets go.
  struct Shared;
  using Contents = std::vector<std::pair<std::string, std::string>>;  // type, bytes

  GnomeBus& bus_;
  RemoteSessions& sessions_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace pavo
