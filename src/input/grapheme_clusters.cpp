/*
 * Splits UTF-8 text into user-perceived characters with ICU and measures its UTF-16 length, which
 * also serves as the validity check before splitting.
 */
#include "input/grapheme_clusters.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <limits>
#include <memory>

namespace pavo {
namespace {

struct BreakIteratorClose {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextClose {
  void operator()(UText* text) const { utext_close(text); }
};

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view utf8) {
  std::vector<std::string> clusters;
  // Needed because ICU's UText reads malformed bytes as U+FFFD instead of failing.
  if (utf8.empty() || utf16Length(utf8) == 0) return clusters;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, TextClose> text(
      utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status));
  if (U_FAILURE(status)) return clusters;
  std::unique_ptr<UBreakIterator, BreakIteratorClose> breaks(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (U_FAILURE(status)) return clusters;
  // The iterator reads the caller's bytes in place, so they must stay unchanged until the loop
  // ends.
  ubrk_setUText(breaks.get(), text.get(), &status);
  if (U_FAILURE(status)) return clusters;
  // Over UTF-8 text the boundaries are byte offsets.
  int32_t begin = ubrk_first(breaks.get());
  // For "e", a combining acute (2 bytes) and "a", the boundaries 0, 3, 4 give clusters of 3 and 1
  // bytes.
  for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE;
       begin = end, end = ubrk_next(breaks.get())) {
    clusters.emplace_back(
        utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
  }
  return clusters;
}

std::size_t utf16Length(std::string_view utf8) {
  // ICU takes int32 lengths, and -1 would mean NUL-terminated.
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return 0;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  // Without a buffer, overflow is the normal outcome and `length` still holds the full count: a
  // 4-byte emoji gives 2.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return 0;
  return static_cast<std::size_t>(length);
}

}  // namespace pavo
