/*
 * Hashes the bytes in one pass with Nettle's SHA-256 and has HexDigits spell the whole digest;
 * empty input is hashed too.
 */
#include "core/digest.h"

#include <nettle/sha2.h>
#include <cstdint>

namespace qv {

std::string Sha256Hex(std::string_view bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  return HexDigits(digest, sizeof digest);
}

}  // namespace qv
