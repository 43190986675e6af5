// The access list as the keyring stores it: whatever decodes must encode and decode back
// equal, and its stored form must never be mistaken for the earlier builds' bare key.
#include <cstdlib>

#include "access/access_list.h"
#include "wire/pairing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pavo::Result<pavo::AccessList> decoded = pavo::decodeAccessList({data, size});
  if (!decoded) return 0;
  pavo::Result<pavo::Bytes> encoded = pavo::encodeAccessList(*decoded);
  if (!encoded || encoded->size() == pavo::keyLength) std::abort();
  pavo::Result<pavo::AccessList> again = pavo::decodeAccessList(*encoded);
  if (!again || !(*again == *decoded)) std::abort();
  return 0;
}
