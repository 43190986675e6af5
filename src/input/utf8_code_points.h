#pragma once

#include <string_view>
#include <vector>

namespace pavo {

// The Unicode code points of UTF-8 text; an ill-formed sequence gives no code point.
std::vector<char32_t> utf8CodePoints(std::string_view utf8);

}  // namespace pavo
