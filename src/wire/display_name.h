#pragma once

#include <cstddef>
#include <string_view>

namespace pavo {

// 1 to `limit` bytes of well-formed UTF-8 without control (Cc) or format (Cf) characters: the
// rule for every name a peer gives us or we show to one.
bool isValidDisplayName(std::string_view name, std::size_t limit);

}  // namespace pavo
