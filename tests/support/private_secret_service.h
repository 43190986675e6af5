#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/scoped_environment.h"

namespace pavo::testing {

// A session bus of the test's own in `dir`, on which the test decides whether a Secret Service
// (gnome-keyring) runs and whether it answers. While it exists this process's environment
// names that bus and keyring, so the programs the test starts use them; libraries in this
// process that already hold a session bus connection keep the old one.
class PrivateSecretService {
 public:
  explicit PrivateSecretService(const std::filesystem::path& dir);
  ~PrivateSecretService();
  PrivateSecretService(const PrivateSecretService&) = delete;
  PrivateSecretService& operator=(const PrivateSecretService&) = delete;

  bool running() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  // gnome-keyring, its login keyring unlocked or left locked (with no prompter on this bus, an
  // unlock is refused at once); its items stay in `dir`, so a keyring started again later finds
  // them.
  bool startKeyring(bool unlocked = true);
  void stopKeyring() { keyring_.reset(); }
  // A new, unlocked gnome-keyring that takes the name over from the running one (--replace).
  bool replaceKeyring();
  // gcr's prompter on the X server `display`: a locked keyring's unlock prompt then opens there
  // and stays open, as for a user who does not answer it.
  bool startPrompter(const std::string& display);
  // Unlocks the login keyring without its prompt, as a login or another program would.
  bool unlockAnotherWay();
  // The Secret Service's unique name on the bus; empty without one.
  std::string owner() const;
  // The service keeps its name but answers nothing, as while it waits on an unlock prompt.
  void freeze();
  void resume();

  // The "host" item through secret-tool: stores `value`; reads its bytes, none without an item.
  bool store(const std::string& value);
  std::optional<std::string> lookup();

 private:
  bool owned(const std::string& name = "org.freedesktop.secrets") const;

  std::filesystem::path data_;
  std::filesystem::path runtime_;
  std::unique_ptr<ChildProcess> bus_;
  std::string address_;
  std::optional<ScopedEnvironment> busEnvironment_;
  std::optional<ScopedEnvironment> dataEnvironment_;
  std::optional<ScopedEnvironment> runtimeEnvironment_;
  std::unique_ptr<ChildProcess> keyring_;
  std::unique_ptr<ChildProcess> replaced_;
  std::unique_ptr<ChildProcess> prompter_;
  bool frozen_ = false;
};

}  // namespace pavo::testing
