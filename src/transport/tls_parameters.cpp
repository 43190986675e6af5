/*
 * Builds a TLS context that can agree on one pre-shared-key suite, and keeps the key inside that
 * context. linkParameters() copies the key to the heap and attaches it to the SSL_CTX as ex data.
 * During a handshake OpenSSL calls the client or server callback, which finds the key again
 * through the connection's SSL_CTX. The copy is wiped and deleted when the SSL_CTX itself is
 * freed.
 */
#include "transport/tls_parameters.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace pavo {

namespace {

constexpr const char* cipherList = "PSK-AES128-GCM-SHA256";
// Level 2 is the highest at which the PSK suite (no forward secrecy) is still permitted;
// level 3 refuses it. Nothing weaker than 112-bit security can be negotiated.
constexpr int securityLevel = 2;

struct PresharedKey {
  std::array<unsigned char, 32> bytes{};
};

// OpenSSL also runs this for an SSL_CTX that had no key stored, hence the null check.
// OPENSSL_cleanse is used because a compiler may drop a plain memset just before a delete.
void freeKey(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  auto* key = static_cast<PresharedKey*>(pointer);
  if (!key) return;
  OPENSSL_cleanse(key->bytes.data(), key->bytes.size());
  delete key;
}

// Registered once, on first use; storing and looking up must share this index, or keyOf() would
// not find the key.
int keyIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKey);
  return index;
}

const PresharedKey* keyOf(SSL* ssl) {
  return static_cast<const PresharedKey*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), keyIndex()));
}

// Returns the key's length, or 0 for "no key", which makes OpenSSL fail the handshake.
unsigned int copyKey(SSL* ssl, unsigned char* psk, unsigned int maxLength) {
  const PresharedKey* key = keyOf(ssl);
  if (!key || maxLength < key->bytes.size()) return 0;
  std::memcpy(psk, key->bytes.data(), key->bytes.size());
  return static_cast<unsigned int>(key->bytes.size());
}

unsigned int clientCallback(SSL* ssl, const char*, char* identity, unsigned int maxIdentity,
                            unsigned char* psk, unsigned int maxLength) {
  // The extra byte is for the terminating NUL, which the string_view's size does not count.
  if (maxIdentity < pskIdentity.size() + 1) return 0;
  std::memcpy(identity, pskIdentity.data(), pskIdentity.size());
  identity[pskIdentity.size()] = '\0';
  return copyKey(ssl, psk, maxLength);
}

unsigned int serverCallback(SSL* ssl, const char* identity, unsigned char* psk,
                            unsigned int maxLength) {
  // An unknown identity gets no key, which fails the handshake.
  if (!identity || std::string_view(identity) != pskIdentity) return 0;
  return copyKey(ssl, psk, maxLength);
}

}  // namespace

std::shared_ptr<asio::ssl::context> linkParameters(std::span<const std::uint8_t> key,
                                                   TlsRole role) {
  assert(key.size() == 32);
  auto context = std::make_shared<asio::ssl::context>(
      role == TlsRole::client ? asio::ssl::context::tls_client : asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  // Equal bounds pin the version; the cipher list below governs only TLS 1.2 and earlier.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_security_level(ctx, securityLevel);
  SSL_CTX_set_cipher_list(ctx, cipherList);
  SSL_CTX_set_ciphersuites(ctx, "");
  // No tickets and no cache: a device whose key was removed must not resume a session.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

  auto* stored = new PresharedKey;
  std::copy_n(key.begin(), stored->bytes.size(), stored->bytes.begin());
  // From here the SSL_CTX owns `stored`, and freeKey() deletes it.
  SSL_CTX_set_ex_data(ctx, keyIndex(), stored);
  if (role == TlsRole::client) {
    SSL_CTX_set_psk_client_callback(ctx, clientCallback);
  } else {
    SSL_CTX_set_psk_server_callback(ctx, serverCallback);
  }
  return context;
}

}  // namespace pavo
