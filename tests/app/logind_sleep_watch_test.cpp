/*
 * Runs LogindSleepWatch against a private dbus-daemon, which DBUS_SYSTEM_BUS_ADDRESS puts in place
 * of the system bus. The daemon has to be up before a watch is opened or a client connects.
 * Clients made by the test then send PrepareForSleep with or without logind's name, and the loop
 * delivers what the watch lets through.
 */
#include "app/linux/logind_sleep_watch.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/child_process.h"
#include "support/private_bus_config.h"
#include "support/virtual_main_loop.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;

// A private bus standing in for the system bus, with a client that may own logind's name.
class LogindSleepWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("pavo-logind-" + std::to_string(getpid()));
    fs::create_directories(directory_);
    testing::writePrivateBusConfig(directory_ / "bus.conf", directory_ / "bus");
    bus_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + (directory_ / "bus.conf").string(), "--nofork",
        "--print-address"});
    // The daemon prints its address once it is ready, so the first line end means that clients can
    // connect.
    ASSERT_TRUE(bus_->waitForOutput("\n", 10)) << bus_->output();
    address_ = "unix:path=" + (directory_ / "bus").string();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Ends the daemon before the directory holding its socket and configuration is removed.
    bus_.reset();
    fs::remove_all(directory_);
  }

  // A client on the private bus, owning `name` when one is given.
  sd_bus* client(const char* name) {
    sd_bus* bus = nullptr;
    EXPECT_GE(sd_bus_new(&bus), 0);
    sd_bus_set_address(bus, address_.c_str());
    // Makes sd-bus introduce itself to the daemon on start, without which the connection gets no
    // unique name and cannot request another.
    sd_bus_set_bus_client(bus, 1);
    EXPECT_GE(sd_bus_start(bus), 0);
    if (name != nullptr) {
      EXPECT_GE(sd_bus_request_name(bus, name, 0), 0);
    }
    return bus;
  }

  static void emit(sd_bus* bus, bool starting) {
    sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", "b", starting ? 1 : 0);
    // No loop runs for this connection, so a queued signal has to be pushed out here.
    sd_bus_flush(bus);
  }

  testing::VirtualMainLoop loop;
  fs::path directory_;
  std::string address_;
  std::unique_ptr<testing::ChildProcess> bus_;
};

TEST_F(LogindSleepWatchTest, OnlyLogindsSleepSignalCounts) {
  int sleeps = 0;
  auto watch = LogindSleepWatch::open(loop, [&] { ++sleeps; });
  ASSERT_TRUE(watch);
  // The name gets its owner after the watch is opened, so the watch has to accept a logind that
  // arrives later.
  sd_bus* logind = client("org.freedesktop.login1");
  sd_bus* impostor = client(nullptr);

  emit(impostor, true);  // a forged signal from a client that is not logind
  emit(logind, false);   // resuming
  emit(logind, true);    // going to sleep
  EXPECT_TRUE(loop.runUntil([&] { return sleeps > 0; }, 5));
  // The wait above ends at the first sleep. This one leaves time for the other two signals, so a
  // count of 1 shows that neither got through.
  loop.runUntil([] { return false; }, 0.2);
  EXPECT_EQ(sleeps, 1);

  sd_bus_flush_close_unref(impostor);
  sd_bus_flush_close_unref(logind);
}

TEST_F(LogindSleepWatchTest, NoSystemBusMeansNoWatch) {
  // Replaces the address set in SetUp with one where nothing listens; open must then return
  // nothing rather than a dead watch.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pavo-no-bus", 1);
  EXPECT_FALSE(LogindSleepWatch::open(loop, [] {}));
}

}  // namespace
}  // namespace pavo
