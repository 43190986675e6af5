#pragma once

#include <string>

namespace pavo {

// The name viewers see: PRETTY_HOSTNAME from /etc/machine-info, else the host name; empty
// when neither gives one.
std::string localHostName();

}  // namespace pavo
