#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <thread>

namespace pavo {

// A thread that iterates a GLib main context of its own, made its thread default, so that
// libsecret's and GDBus's asynchronous calls started there complete there, away from the main
// loop. It makes no blocking call itself, so stopping it never waits on a peer.
class GlibThread {
 public:
  explicit GlibThread(std::string label);
  ~GlibThread();
  GlibThread(const GlibThread&) = delete;
  GlibThread& operator=(const GlibThread&) = delete;

  // Any thread. Runs `work` on the thread, in the order given.
  void invoke(std::function<void()> work);
  // Any thread but this one, once. Iterates until `settled()` holds (checked on the thread) or
  // `limitSeconds` pass, then ends the thread and joins it.
  void stop(std::function<bool()> settled, double limitSeconds);

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace pavo
