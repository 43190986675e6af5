#pragma once

#include <memory>

#include "wire/pavo_error.h"

struct _XDisplay;

namespace pavo {

class XConnection;

// A connection of its own to $DISPLAY with RandR 1.3 or later, opened when first needed and
// again after the server was lost. Main thread only.
class RandrConnection {
 public:
  RandrConnection();
  ~RandrConnection();
  RandrConnection(const RandrConnection&) = delete;
  RandrConnection& operator=(const RandrConnection&) = delete;

  // The display to ask; null while no server with RandR 1.3 answers.
  _XDisplay* live();

 private:
  static Result<std::unique_ptr<XConnection>> connect();

  std::unique_ptr<XConnection> connection_;
};

}  // namespace pavo
