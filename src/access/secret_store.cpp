/*
 * Gives stores that answer at once their default asynchronous calls, and words the two status
 * errors.
 */
#include "access/secret_store.h"

#include <string>

namespace pavo {

void SecretStore::readLater(MainLoop& loop, std::string_view account, ReadDone done) {
  // The read runs here, while `account` is still valid; `mutable` lets the result be moved out.
  loop.post([done = std::move(done), read = read(account)]() mutable { done(std::move(read)); });
}

void SecretStore::cancelReads() {}

void SecretStore::watchService(MainLoop&, std::function<void()>) {}

PavoError readFailure(long status) {
  return PavoError{"Couldn’t read Keychain (" + std::to_string(status) + ")."};
}

PavoError saveFailure(long status) {
  return PavoError{"Couldn’t save to Keychain (" + std::to_string(status) + ")."};
}

}  // namespace pavo
