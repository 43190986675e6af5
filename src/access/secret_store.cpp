#include "access/secret_store.h"

#include <string>

namespace pavo {

PavoError readFailure(long status) {
  return PavoError{"Couldn’t read Keychain (" + std::to_string(status) + ")."};
}

PavoError saveFailure(long status) {
  return PavoError{"Couldn’t save to Keychain (" + std::to_string(status) + ")."};
}

}  // namespace pavo
