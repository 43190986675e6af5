#pragma once

namespace pavo {

// Makes X protocol errors non-fatal for the whole process. A selection owner writes into
// other clients' windows, which may close at any moment; the default handler would then end
// the program. Safe to call from any thread, any number of times.
void tolerateXErrors();

}  // namespace pavo
