// Windows: SHA-256 from the system's cryptography primitives (CNG).
#include "core/digest.h"

#include "core/win32/win32.h"

#include <bcrypt.h>
#include <cstdint>

#include "core/errors.h"

namespace qv {

namespace {

void Check(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) {
    throw Exception("No se puede calcular el resumen SHA-256 (estado " +
                    std::to_string(static_cast<unsigned long>(status)) + ")");
  }
}

// The SHA-256 provider, opened once for the process: opening it is the
// dearest part of a small digest, and one handle serves every thread.
BCRYPT_ALG_HANDLE Sha256Provider() {
  struct Provider {
    BCRYPT_ALG_HANDLE alg = nullptr;
    NTSTATUS status = 0;
  };
  static const Provider provider = [] {
    Provider p;
    p.status = ::BCryptOpenAlgorithmProvider(&p.alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return p;
  }();
  Check(provider.status);
  return provider.alg;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  const BCRYPT_ALG_HANDLE alg = Sha256Provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::uint8_t digest[32];
  NTSTATUS status = ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  // The data goes in pieces that a ULONG can count.
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t pos = 0; BCRYPT_SUCCESS(status) && pos < bytes.size(); pos += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - pos);
    status = ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + pos)),
                              static_cast<ULONG>(n), 0);
  }
  if (BCRYPT_SUCCESS(status)) {
    status = ::BCryptFinishHash(hash, digest, sizeof digest, 0);
  }
  if (hash != nullptr) {
    ::BCryptDestroyHash(hash);
  }
  Check(status);
  return HexDigits(digest, sizeof digest);
}

}  // namespace qv
