#pragma once

#include <cstdint>

#include "host/self_test.h"
#include "runtime/main_loop.h"
#include "selftest/sample_decoder.h"
#include "transport/tls_parameters.h"
#include "transport/transport_context.h"

namespace pavo {

// The libavcodec H.264 and HEVC decoders.
SampleDecoders libavSampleDecoders();

// The host check of this machine's host at `port`, decoding with libavcodec; what the host
// programs hand the controller as its self-test factory.
SelfTestFactory makeHostCheckFactory(MainLoop& loop, TransportContext& transport,
                                     std::uint16_t port = servicePort);

}  // namespace pavo
