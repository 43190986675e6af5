/*
 * Decodes UTF-8 with ICU's U8_NEXT, which advances the offset and yields a negative value for an
 * ill-formed sequence.
 */
#include "input/utf8_code_points.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace pavo {

std::vector<char32_t> utf8CodePoints(std::string_view utf8) {
  std::vector<char32_t> codePoints;
  // ICU offsets are signed 32-bit integers, so longer text gives an empty result.
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return {};
  auto bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  auto length = static_cast<int32_t>(utf8.size());
  for (int32_t offset = 0; offset < length;) {
    UChar32 codePoint = 0;
    U8_NEXT(bytes, offset, length, codePoint);
    if (codePoint >= 0) codePoints.push_back(static_cast<char32_t>(codePoint));
  }
  return codePoints;
}

}  // namespace pavo
