/*
 * Plays voice audio from a VoiceBuffer into the loopback sink through libpulse. The calls come in
 * a fixed order: create, selectLoopback, which connects and waits until the stream is ready,
 * primeWithSilence, and start, which installs the write callback. From then on the server's
 * requests pull 10 ms buffers out of the VoiceBuffer on the loop thread. That thread and the
 * caller share callbacks_, and outside the callbacks the stream is touched only under the
 * connection's lock. A stream that fails or ends marks the buffer as failed.
 */
#include "voice/linux/pulse_output.h"

#include <cstring>
#include <span>
#include <string>

#include "voice/linux/pulse_requests.h"
#include "voice/loopback_device.h"
#include "voice/voice_messages.h"

namespace pavo {
namespace {

PavoError failure(std::string_view message) {
  return PavoError{std::string(message)};
}

constexpr pa_sample_spec voiceSpec{PA_SAMPLE_S16LE, VoicePCM::sampleRate, VoicePCM::channels};

bool ended(int state) {
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

}  // namespace

Result<std::unique_ptr<PulseOutput>> PulseOutput::create(
    std::shared_ptr<PulseConnection> connection, std::shared_ptr<VoiceBuffer> buffer) {
  pa_stream* stream = nullptr;
  {
    PulseConnection::Lock lock(*connection);
    pa_channel_map mono;
    pa_channel_map_init_mono(&mono);
    // One lock covers the check and the creation, so no callback can run between them. A dead
    // connection takes the same failure path as a refused stream.
    if (connection->alive()) {
      stream = pa_stream_new(connection->context(), "Pavo Sky voice", &voiceSpec, &mono);
    }
  }
  if (!stream) return failure(voice_messages::cannotCreateStream);
  // The object takes over the one reference pa_stream_new returned; its destructor gives it back.
  return std::unique_ptr<PulseOutput>(
      new PulseOutput(std::move(connection), stream, std::move(buffer)));
}

PulseOutput::PulseOutput(std::shared_ptr<PulseConnection> connection, pa_stream* stream,
                         std::shared_ptr<VoiceBuffer> buffer)
    : connection_(std::move(connection)), stream_(stream) {
  // Filled in before the callback is registered, because onState uses both pointers unchecked.
  callbacks_.buffer = std::move(buffer);
  callbacks_.connection = connection_.get();
  PulseConnection::Lock lock(*connection_);
  pa_stream_set_state_callback(stream_, onState, &callbacks_);
}

// Under the lock no callback runs, and none is called once they are cleared.
PulseOutput::~PulseOutput() {
  PulseConnection::Lock lock(*connection_);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_write_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

// Low latency: 30 ms on the server (40 under PipeWire), the three primed buffers, and the sink's
// own latency fitted to that rather than to its default.
Result<void> PulseOutput::selectLoopback() {
  bool pipewire =
      pulse::serverName(*connection_).value_or("").find("PipeWire") != std::string::npos;
  const pa_buffer_attr attributes{
      .maxlength = static_cast<std::uint32_t>(-1),
      .tlength = pipewire ? pipewireTargetBytes : targetBytes,
      .prebuf = static_cast<std::uint32_t>(-1),
      .minreq = requestBytes,
      .fragsize = static_cast<std::uint32_t>(-1),
  };
  // Uncorked from the start: until the buffer is primed it plays silence anyway.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  std::string sink(loopback_device::sinkName);
  {
    PulseConnection::Lock lock(*connection_);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attributes, flags, nullptr, nullptr) <
        0) {
      return failure(voice_messages::cannotSelectDevice);
    }
  }
  auto& state = callbacks_.state;
  // The wait also ends on a failed or terminated stream, which will never become ready, so the
  // state is checked once more afterwards.
  if (!connection_->waitFor([&] { return state == PA_STREAM_READY || ended(state); }) ||
      state != PA_STREAM_READY) {
    return failure(voice_messages::cannotSelectDevice);
  }
  // PulseAudio's null sink without streams renders 2 s ahead at a time, and our audio would
  // wait behind that; restarted with our stream on it, it renders 5 ms ahead. A sink left
  // suspended would play nothing. PipeWire's graph never renders ahead like that.
  if (!pipewire && !pulse::restartSink(*connection_, sink)) {
    return failure(voice_messages::cannotSelectDevice);
  }
  return {};
}

// Needs a ready stream. Three buffers put 3 * 960 = 2880 bytes, 30 ms of silence, ahead of the
// voice; the first refused buffer ends the priming.
Result<void> PulseOutput::primeWithSilence(int buffers) {
  PulseConnection::Lock lock(*connection_);
  for (int i = 0; i < buffers; ++i) {
    void* data = nullptr;
    std::size_t size = VoicePCM::outputBufferBytes;
    // libpulse may lend less memory than was asked for. A region under 960 bytes cannot hold a
    // whole buffer and is handed back unwritten.
    if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data ||
        size < VoicePCM::outputBufferBytes) {
      if (data) pa_stream_cancel_write(stream_);
      return failure(voice_messages::bufferUnavailable);
    }
    std::memset(data, 0, VoicePCM::outputBufferBytes);
    if (pa_stream_write(stream_, data, VoicePCM::outputBufferBytes, nullptr, 0, PA_SEEK_RELATIVE) <
        0) {
      return failure(voice_messages::cannotPrime);
    }
  }
  return {};
}

Result<void> PulseOutput::start() {
  PulseConnection::Completion started{.self = connection_.get()};
  pa_operation* operation = nullptr;
  {
    PulseConnection::Lock lock(*connection_);
    // Installed only after priming, so that requests draw on the VoiceBuffer from here on and not
    // while silence is being queued.
    pa_stream_set_write_callback(stream_, onWritable, &callbacks_);
    operation = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* completion) {
          PulseConnection::onSuccess(nullptr, success, completion);
        },
        &started);
  }
  if (!operation) return failure(voice_messages::cannotStart);
  connection_->waitFor([&] { return started.done.load(); });
  PulseConnection::Lock lock(*connection_);
  // The callback writes into a local of this method. Cancelling a pending operation under the lock
  // keeps a late answer from reaching it after the return.
  if (!started.done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!started.done || !started.success) return failure(voice_messages::cannotStart);
  return {};
}

void PulseOutput::onState(pa_stream* stream, void* callbacks) {
  auto& shared = *static_cast<Callbacks*>(callbacks);
  // Stored before the wake, so that the waiter in selectLoopback finds the new state when it
  // checks again.
  shared.state = pa_stream_get_state(stream);
  if (ended(shared.state)) shared.buffer->markFailed();
  shared.connection->wake();
}

// The server asks for room it has; each whole output buffer of it is filled.
void PulseOutput::onWritable(pa_stream* stream, std::size_t bytes, void* callbacks) {
  auto& shared = *static_cast<Callbacks*>(callbacks);
  // A request for 2000 bytes gets two buffers, 1920 bytes; the other 80 stay unfilled, and a
  // request below 960 writes nothing.
  for (; bytes >= VoicePCM::outputBufferBytes; bytes -= VoicePCM::outputBufferBytes) {
    if (!writeOne(stream, shared)) return;
  }
}

// Uses memory lent by libpulse when it holds a whole buffer and the spare array otherwise. False
// ends the loop in onWritable.
bool PulseOutput::writeOne(pa_stream* stream, Callbacks& callbacks) {
  void* data = nullptr;
  std::size_t size = VoicePCM::outputBufferBytes;
  if (pa_stream_begin_write(stream, &data, &size) < 0 || !data ||
      size < VoicePCM::outputBufferBytes) {
    if (data) pa_stream_cancel_write(stream);
    data = callbacks.spare.data();
  }
  auto* bytes = static_cast<std::uint8_t*>(data);
  if (!callbacks.buffer->fill(std::span(bytes, VoicePCM::outputBufferBytes))) {
    // fill refuses only once the VoiceBuffer is stopped. Lent memory then goes back; the spare
    // array was never lent.
    if (data != callbacks.spare.data()) pa_stream_cancel_write(stream);
    return false;
  }
  // Without a free callback libpulse copies memory that is not its own, so the spare array can be
  // reused at once.
  if (pa_stream_write(stream, data, VoicePCM::outputBufferBytes, nullptr, 0, PA_SEEK_RELATIVE) <
      0) {
    callbacks.buffer->markFailed();
    return false;
  }
  return true;
}

}  // namespace pavo
