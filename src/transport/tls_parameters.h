#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include <asio/ssl/context.hpp>

namespace pavo {

inline constexpr std::uint16_t servicePort = 46917;
inline constexpr std::string_view pskIdentity = "FtqbTsljhww/9";
// TLS_PSK_WITH_AES_128_GCM_SHA256, the only suite offered or accepted.
inline constexpr std::uint16_t linkCipherSuite = 0x00A8;

enum class TlsRole { client, server };

// The TLS context for one link or one local TLS listener: TLS 1.2 only, the pre-shared-key
// suite only, `key` as the pre-shared key under `pskIdentity`, no certificates, no SNI, and
// no session resumption, so every connection proves its key afresh.
// Precondition: key.size() == 32.
std::shared_ptr<asio::ssl::context> linkParameters(std::span<const std::uint8_t> key, TlsRole role);

}  // namespace pavo
