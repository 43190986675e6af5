/*
 * Writes the file in one statement, whose temporary stream closes at its end, so a daemon started
 * next reads the whole text. The folder of `config` must exist, since a stream creates no folders.
 */
#include "support/private_bus_config.h"

#include <fstream>

namespace pavo::testing {

void writePrivateBusConfig(const std::filesystem::path& config,
                           const std::filesystem::path& socket) {
  std::ofstream(config) << "<busconfig><type>session</type>"
                        << "<listen>unix:path=" << socket.string() << "</listen>"
                        << "<auth>EXTERNAL</auth><policy context=\"default\">"
                        << "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        << "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                        << "</policy></busconfig>\n";
}

}  // namespace pavo::testing
