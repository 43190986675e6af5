/*
 * Offers each fuzzer input to the control-message decoder and then to the video-format decoder;
 * rejected input is passed over, and an abort reports a broken round trip to the fuzzer.
 */
#include <cstdlib>

#include "wire/control.h"

namespace {

// Whatever decodes must encode (its numbers are finite, its texts UTF-8) and decode back equal.
template <class T>
void checkRoundTrip(const pavo::Result<T>& decoded, pavo::Result<pavo::Bytes> (*encode)(const T&),
                    pavo::Result<T> (*decode)(std::span<const std::uint8_t>)) {
  if (!decoded) return;
  pavo::Result<pavo::Bytes> encoded = encode(*decoded);
  if (!encoded) std::abort();
  pavo::Result<T> again = decode(*encoded);
  // Values are compared, not bytes, so input may differ from its re-encoded form and still pass.
  if (!again || !(*again == *decoded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  checkRoundTrip(pavo::decodeControl(input), &pavo::encodeControl, &pavo::decodeControl);
  checkRoundTrip(pavo::decodeVideoFormat(input), &pavo::encodeVideoFormat,
                 &pavo::decodeVideoFormat);
  return 0;
}
