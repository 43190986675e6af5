#pragma once

// A standard header first: asio picks its aligned allocation functions by what the standard
// library has declared, and every file must pick the same pair.
#include <thread>

#include <asio/io_context.hpp>

namespace pavo {

// The transport's one worker thread, "Pavo.transport". Each link runs its I/O on a strand of
// this context, which makes the link's queue serial. It must outlive every link built on it.
class TransportContext {
 public:
  TransportContext();
  ~TransportContext();
  TransportContext(const TransportContext&) = delete;
  TransportContext& operator=(const TransportContext&) = delete;

  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace pavo
