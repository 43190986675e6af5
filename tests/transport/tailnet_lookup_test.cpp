#include "transport/tailnet_lookup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scoped_environment.h"
#include "support/virtual_main_loop.h"
#include "transport/tailnet.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// A Tailscale client answering "ip -4" after `seconds`, named by PAVO_TAILSCALE.
class TailscaleLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pavo-lookup-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string client(double seconds) {
    fs::path path = dir_ / "tailscale";
    std::ofstream(path) << "#!/bin/sh\n/bin/sleep " << seconds << "\necho 100.101.102.103\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  fs::path dir_;
};

TEST_F(TailscaleLookupTest, AnswersArriveOnTheMainLoop) {
  ScopedEnvironment tailscale("PAVO_TAILSCALE", client(0));
  testing::VirtualMainLoop loop;
  TailscaleLookup lookup(loop);
  std::optional<std::optional<std::string>> answer;
  std::thread::id answeredOn;
  lookup.lookUpAddress([&](std::optional<std::string> address) {
    answer = std::move(address);
    answeredOn = std::this_thread::get_id();
  });
  ASSERT_TRUE(loop.runUntil([&] { return answer.has_value(); }, 5.0));
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
  // Outside the sandbox no tunnel carries the address, so the answer is none.
  const std::string address = "100.101.102.103";
  EXPECT_EQ(*answer,
            Tailnet::isLocalTailnetAddress(address) ? std::optional(address) : std::nullopt);
}

// The headless host's loop is a stack object: a question still running when the lookup and
// the loop are gone is dropped on its own thread and touches neither.
TEST_F(TailscaleLookupTest, AQuestionOutlivingItsLoopEndsUnanswered) {
  ScopedEnvironment tailscale("PAVO_TAILSCALE", client(0.3));
  for (bool peers : {false, true}) {
    auto loop = std::make_unique<testing::VirtualMainLoop>();
    auto lookup = std::make_unique<TailscaleLookup>(*loop);
    auto held = std::make_shared<int>();
    std::weak_ptr<int> watched = held;
    if (peers) {
      lookup->listPeers([held](std::vector<Peer>) {});
    } else {
      lookup->lookUpAddress([held](std::optional<std::string>) {});
    }
    held.reset();
    lookup.reset();
    loop.reset();
    // The client ends within its 1.5 s limit; then the question drops its callback.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!watched.expired() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(watched.expired()) << peers;
  }
}

}  // namespace
}  // namespace pavo
