#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pavo {

// The extended grapheme clusters (user-perceived characters) of UTF-8 text, in order. Text
// that is not valid UTF-8 gives no clusters.
std::vector<std::string> graphemeClusters(std::string_view utf8);

// The number of UTF-16 code units of UTF-8 text; 0 when it is not valid UTF-8.
std::size_t utf16Length(std::string_view utf8);

}  // namespace pavo
