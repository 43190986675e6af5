#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/main_loop.h"
#include "wire/packet.h"
#include "wire/pavo_error.h"

namespace pavo {

// The account under which the host keeps its access list; the only one it uses.
inline constexpr std::string_view hostAccount = "host";

// One byte string per account in the user's secret store (the Vault). There is no delete: an
// emptied access list is saved instead.
class SecretStore {
 public:
  using ReadDone = std::function<void(Result<std::optional<Bytes>>)>;

  virtual ~SecretStore() = default;

  // None when the account was never saved; anything else that goes wrong is an error.
  virtual Result<std::optional<Bytes>> read(std::string_view account) = 0;
  // Replaces the account's bytes, creating the item on first use.
  virtual Result<void> save(std::span<const std::uint8_t> bytes, std::string_view account) = 0;

  // Main thread. Reads without holding up the caller: `done` runs once, later, on `loop`, however
  // long the store takes (an unlock prompt waits for the user). This default suits stores that
  // answer at once; it reads here and posts the result.
  virtual void readLater(MainLoop& loop, std::string_view account, ReadDone done);
  // Main thread. Those waiting on the reads under way stop waiting: their `done` does not run
  // unless it was already posted. The store may go on with the read (an unlock prompt stays
  // up), and a read asked for later then waits for that one instead of asking again, so no two
  // reads ever meet at the service. This default suits stores that answer at once.
  virtual void cancelReads();
  // Main thread, once. `appeared` runs on `loop` each time the store's service comes up,
  // including at once when it is already there. A store that is always there has nothing to
  // tell.
  virtual void watchService(MainLoop& loop, std::function<void()> appeared);
};

// "Couldn’t read Keychain (status)." and "Couldn’t save to Keychain (status).".
PavoError readFailure(long status);
PavoError saveFailure(long status);

}  // namespace pavo
