/*
 * Produces the texts by which the host reports on itself: the current notice, the audio health
 * line and the result of a self test. A Tailscale problem reaches the notice through
 * explainTailnet, and startTest writes its progress and result there too. runCheck waits for
 * startup to settle, prints the state and then hands over to startTest, whose result comes back
 * through printCheck.
 */
#include <cstdint>

#include "host/host_model.h"
#include "host/host_status_text.h"

namespace pavo {

void HostModel::setNotice(std::optional<std::string> text) {
  notice_ = std::move(text);
}

// The notice is the diagnosis's own: another notice (a failed save, say) is not replaced, and
// only the diagnosis's is taken away once Tailscale is fine.
void HostModel::explainTailnet(TailnetProblem problem) {
  if (problem == TailnetProblem::none) {
    tailnetProblem_.reset();
  } else {
    tailnetProblem_ = problem;
  }
  std::optional<std::string> text;
  if (tailnetProblem_) text = tailnetProblemText(*tailnetProblem_);
  // Compares with the previous diagnosis, so it must run before tailnetNotice_ is overwritten.
  // After a self test notice_ holds the test's result and stays; an empty notice_ counts as free
  // to use.
  const bool own = !notice_ || notice_ == tailnetNotice_;
  tailnetNotice_ = text;
  if (own) setNotice(text);
}

void HostModel::updateAudioHealth() {
  auto status = services_.voice.status();
  // Without a status the previous line stays; stopForwarding is what clears it.
  if (!status) return;
  audioHealth_ = std::to_string(status->bufferedMS) + " ms buffered · " +
                 std::to_string(status->underruns) + " gaps · " +
                 std::to_string(status->discardedBytes / voiceBytesPerMS) + " ms discarded";
}

void HostModel::startTest(std::function<void(const std::string&)> completion) {
  if (!address_ || !secret_ || test_ || session_.connected || invitation_ || !listening_) {
    if (completion) completion("Host unavailable or busy.");
    return;
  }
  setNotice("Testing this computer…");
  std::weak_ptr<HostModel> weak = weak_from_this();
  // The model owns the test through test_, so the callback holds a weak pointer; a strong one
  // would let the two keep each other alive. The caller's completion runs even when the model is
  // gone.
  test_ =
      services_.makeSelfTest(Pairing{hostName(), *address_, *secret_},
                             [weak, completion = std::move(completion)](const std::string& result) {
                               if (auto self = weak.lock()) {
                                 self->setNotice(result);
                                 self->test_.reset();
                                 self->changed();
                               }
                               if (completion) completion(result);
                             });
  test_->start();
  changed();
}

void HostModel::runCheck(int attemptsLeft) {
  // The access list decides the first answer, so a read under way is waited for too.
  bool waiting = loading_.reading || (!listening_ && loaded_ && sharing_);
  if (waiting && attemptsLeft > 0) {
    std::weak_ptr<HostModel> weak = weak_from_this();
    // A retry uses up one attempt: with attemptsLeft at 3 there are up to three waits of 0.2, and
    // the fourth run reports whatever state it finds.
    checkRetry_ = loop_.after(0.2, [weak, attemptsLeft] {
      if (auto self = weak.lock()) self->runCheck(attemptsLeft - 1);
    });
    return;
  }
  if (!loaded_) return printCheck("Pairing storage unavailable.");
  if (!sharing_) return printCheck("Hosting paused.");
  if (!listening_)
    return printCheck(address_ ? "Cannot start listener." : "Waiting for Tailscale.");
  printCheck("Paired devices: " + std::to_string(access_.devices.size()) +
             ", earlier pairings: " + (access_.previousBuild ? "true" : "false"));
  std::weak_ptr<HostModel> weak = weak_from_this();
  startTest([weak](const std::string& result) {
    if (auto self = weak.lock()) self->printCheck(result);
  });
}

void HostModel::printCheck(const std::string& text) {
  services_.printLine("Pavo check: " + text);
}

}  // namespace pavo
