/*
 * Runs one io_context on a single named thread until the destructor stops it, leaving queued
 * handlers unrun, and joins.
 */
#include "transport/transport_context.h"

#include "runtime/work_queue.h"

namespace pavo {

TransportContext::TransportContext()
    : work_(asio::make_work_guard(io_)), thread_([this] {
        nameCurrentThread("Pavo.transport");
        io_.run();
      }) {}

TransportContext::~TransportContext() {
  work_.reset();
  io_.stop();
  thread_.join();
}

}  // namespace pavo
