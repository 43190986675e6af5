#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal_qr.h"
#include "control/control_fixture.h"
#include "support/half_block_code.h"
#include "wire/pairing.h"

namespace pavo::testing {
namespace {

using ::testing::HasSubstr;

// The drawing: every line before the code's caption.
std::string drawingIn(const std::string& out) {
  // Without a caption `find` gives `npos`, and the whole output is returned.
  return out.substr(0, out.find("Scan this code"));
}

class PairTest : public ControlTest {
 protected:
  // Connects a phone with the live code's key and enrols it, once.
  void enrolWhenShown(const std::string& name) {
    // Holds its own copy of `name`, since it runs long after `enrolWhenShown` has returned. Early
    // ticks may find no code yet; the flag is set before connecting, so later ticks do not enrol
    // again.
    onTick = [this, name] {
      auto code = host->pairingCode();
      if (enrolled_ || !code) return;
      enrolled_ = true;
      auto pairing = parsePairingCode(*code);
      ASSERT_TRUE(pairing.has_value());
      auto& phone = connect(phoneAddress, pairing->key);
      ASSERT_TRUE(phone.ready);
      phone.send(Control{Control::Enroll{name}});
      settle([&] { return phone.closed(); });
    };
  }

  bool enrolled_ = false;
};

TEST_F(PairTest, DrawsTheCodeCountsDownAndEndsOnUse) {
  startControl();
  enrolWhenShown("Anna’s iPhone");
  auto paired = run({"pair"});
  EXPECT_EQ(paired.status, 0) << paired.err;
  EXPECT_THAT(paired.out, HasSubstr("60s left\n"));
  EXPECT_THAT(paired.out, HasSubstr("Paired: Anna’s iPhone (" + phoneAddress + ")\n"));
  ASSERT_EQ(host->access().devices.size(), 1u);
  // The code printed beside the drawing is the one the drawing holds.
  auto caption = paired.out.find(":\n", paired.out.find("Scan this code")) + 2;
  // The code is the line that follows the caption's colon, hence the two characters skipped for
  // ":\n".
  std::string code = paired.out.substr(caption, paired.out.find('\n', caption) - caption);
  EXPECT_TRUE(code.starts_with("pavo2.")) << code;
  EXPECT_EQ(decodeHalfBlockCode(drawingIn(paired.out), folder_ / "pair.pgm"), code);
}

TEST_F(PairTest, TheDrawingHasAQuietZoneOfTwoModules) {
  auto drawing = terminalQR("pavo2.test", false);
  ASSERT_TRUE(drawing.has_value());
  auto rows = halfBlockModules(*drawing);
  for (int row = 0; row < quietZone; ++row) {
    for (bool dark : rows[static_cast<std::size_t>(row)]) EXPECT_FALSE(dark);
  }
  for (const auto& row : rows) {
    for (int column = 0; column < quietZone; ++column) {
      EXPECT_FALSE(row[static_cast<std::size_t>(column)]);
      EXPECT_FALSE(row[row.size() - 1 - static_cast<std::size_t>(column)]);
    }
  }
  EXPECT_TRUE(rows[quietZone][quietZone]);  // the finder pattern's corner
  auto painted = terminalQR("pavo2.test", true);
  EXPECT_THAT(*painted, HasSubstr("\x1b[30;107m"));
}

// A host's code (the name is the longest part that varies) in level L's smallest version: 45
// modules for up to 154 bytes, 49 for up to 192.
TEST_F(PairTest, TheCodeTakesTheSmallestVersionAtLevelL) {
  start();
  host->showCode();
  const std::string code = host->pairingCode().value_or("");
  ASSERT_FALSE(code.empty());
  auto drawing = terminalQR(code, true);
  ASSERT_TRUE(drawing.has_value());
  const int modules = static_cast<int>(halfBlockModules(*terminalQR(code, false))[0].size());
  const int expected = code.size() <= 154 ? 45 : code.size() <= 192 ? 49 : 53;
  EXPECT_EQ(modules, expected + 2 * quietZone) << code.size() << " bytes";
  auto size = pairScreenSize(*drawing, code, 80);
  EXPECT_EQ(size.columns, modules);
  // The drawing, the caption, the code's lines at 80 columns, the countdown.
  EXPECT_EQ(size.rows, (modules + 1) / 2 + 1 + static_cast<int>((code.size() + 79) / 80) + 1);
  EXPECT_EQ(pairScreenSize(*drawing, code, 20).columns, modules) << "never narrower";
}

TEST_F(PairTest, DrawsOnlyWhereTheTerminalHoldsTheWholeCode) {
  startControl();
  host->showCode();
  const std::string code = host->pairingCode().value_or("");
  auto needed = pairScreenSize(*terminalQR(code, false), code, 100);
  struct Case {
    TerminalSize size;
    bool drawn;
  };
  for (auto [size, drawn] : {Case{{100, needed.rows}, true}, Case{{100, needed.rows - 1}, false},
                             Case{{needed.columns - 1, 200}, false}}) {
    if (!host->pairingCode()) host->showCode();
    const std::string live = host->pairingCode().value_or("");
    ControlTerminal terminal;
    terminal.size = size;
    if (drawn) onTick = [this] { loop.advance(4.0); };
    auto shown = run({"pair"}, {}, terminal);
    onTick = nullptr;
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    EXPECT_EQ(shown.out.find(live) != std::string::npos, drawn) << shown.out;
    if (drawn) {
      EXPECT_EQ(decodeHalfBlockCode(drawingIn(shown.out), folder_ / "fits.pgm"), live);
      continue;
    }
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(
        shown.err,
        "pavo-host: The QR code needs a terminal of at least " + std::to_string(needed.columns) +
            "×" +
            std::to_string(pairScreenSize(*terminalQR(code, false), code, size.columns).rows) +
            ", this one is " + std::to_string(size.columns) + "×" + std::to_string(size.rows) +
            ": run `pavo-host pair` in a larger window, or show the code in "
            "the Pavo Host window.\n");
    loop.runPending();
    EXPECT_FALSE(host->pairingCode()) << "the code it could not show is hidden";
  }
}

TEST_F(PairTest, EndsWhenTheCodeExpires) {
  startControl();
  // Comes on top of the step `run` takes itself, so the code's lifetime passes in fewer rounds.
  onTick = [this] { loop.advance(4.0); };
  auto expired = run({"pair"});
  EXPECT_EQ(expired.status, 1);
  EXPECT_EQ(expired.err, "pavo-host: The pairing code expired.\n");
  EXPECT_THAT(expired.out, HasSubstr("60s left\n"));
  EXPECT_FALSE(host->pairingCode());
}

TEST_F(PairTest, CtrlCHidesTheCode) {
  startControl();
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  onTick = [&] {
    if (host->pairingCode()) std::ignore = write(stop[1], "x", 1);
  };
  ControlTerminal terminal;
  terminal.stopFd = stop[0];
  auto hidden = run({"pair"}, {}, terminal);
  close(stop[0]);
  close(stop[1]);
  EXPECT_EQ(hidden.status, 130);
  EXPECT_THAT(hidden.out, HasSubstr("The pairing code is hidden.\n"));
  EXPECT_FALSE(host->invitation());
}

TEST_F(PairTest, ASecondPairShowsTheSameLiveCode) {
  startControl();
  host->showCode();
  std::string first = host->pairingCode().value_or("");
  int fd = connectClient();
  std::string answer;
  std::atomic<bool> done = false;
  std::thread client([&] {
    std::ignore = write(fd, "pair\n", 5);
    answer = readUntilClosed(fd, 1);
    done = true;
  });
  loop.runUntil([&] { return done.load(); }, 5.0);
  client.join();
  close(fd);
  loop.runPending();
  EXPECT_THAT(answer, HasSubstr("code " + first + "\n"));
  // Its client went away, so the code is hidden.
  EXPECT_FALSE(host->pairingCode());
}

TEST_F(PairTest, ExplainsWhyNoCodeCanBeShown) {
  openSession();
  service = std::move(*serveControlSocket(loop, *host, path));
  auto refused = run({"pair"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pavo-host: A device is connected; pair another when its session ends.\n");
}

}  // namespace
}  // namespace pavo::testing
