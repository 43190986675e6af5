#pragma once

#include <openssl/bio.h>

#include <optional>
#include <string>

namespace pavo {

// A BIO over a non-blocking stream socket. Records are gathered in a small buffer and leave in
// one send when it fills or on a flush, so a large packet's records cost one system call (and
// one wake of the peer) per buffer instead of one each; likewise one receive of a few records
// serves OpenSSL's reads of their headers and bodies. Sends never raise SIGPIPE, and
// the descriptor stays its owner's: the BIO never closes it.
BIO* makeSocketBio(int fd);

enum class SocketFlush { empty, blocked, failed };
// Sends what is buffered; `failed` leaves errno set.
SocketFlush flushSocketBio(BIO* bio);

}  // namespace pavo
