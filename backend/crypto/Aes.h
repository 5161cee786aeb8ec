#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// AES (FIPS-197) chained in CBC mode (SP 800-38A) with PKCS#7 padding.
// Small and dependency-free: it only enciphers short settings values.
namespace aes {

enum Result : int {
    Ok = 0,
    InvalidInputLength = 1, // not a multiple of 16 (decryption; encryption without padding)
    InvalidKeySize = 2,     // not 16, 24 or 32 bytes
    OutputTooSmall = 3,
    InvalidPadding = 4,     // decryption only
};

inline constexpr std::size_t blockSize = 16;

// The key schedule: 44, 52 or 60 words for 16-, 24- or 32-byte keys.
// Throws std::invalid_argument("Invalid key size") for any other length.
std::vector<std::uint32_t> expandKey(const std::uint8_t *key, std::size_t keyLength);

// With pad, the output needs floor(length / 16) * 16 + 16 bytes; without it,
// the input length (which must then be a multiple of 16).
int aesCbcEncrypt(const std::uint8_t *input, std::size_t inputLength, const std::uint8_t *key,
                  std::size_t keyLength, const std::uint8_t *iv, std::uint8_t *output,
                  std::size_t outputCapacity, bool pad);

// With a padding pointer the padding is checked and stripped, and its length
// stored there; the output then needs room for the plaintext without it (at
// least the input length minus 16). Without one the output needs the input
// length and nothing is stripped.
int aesCbcDecrypt(const std::uint8_t *input, std::size_t inputLength, const std::uint8_t *key,
                  std::size_t keyLength, const std::uint8_t *iv, std::uint8_t *output,
                  std::size_t outputCapacity, std::size_t *paddingLength);

// Single blocks, for the known-answer tests of the core.
void encryptBlock(const std::vector<std::uint32_t> &schedule, const std::uint8_t in[16], std::uint8_t out[16]);
void decryptBlock(const std::vector<std::uint32_t> &schedule, const std::uint8_t in[16], std::uint8_t out[16]);

} // namespace aes
