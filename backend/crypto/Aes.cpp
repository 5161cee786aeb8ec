/*
 * Enciphers and deciphers byte buffers with AES in CBC mode. Both CBC functions check the lengths,
 * expand the key once and run the block functions over the input, XORing every block with the
 * ciphertext block before it, or with the IV for the first. The block functions work on a local
 * 16-byte state and take their round keys from the schedule, front to back when encrypting and
 * back to front when decrypting. Nothing is kept between calls. The CBC functions report bad
 * lengths as Result codes, whereas expandKey throws when called directly with one.
 */
#include "backend/crypto/Aes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace aes {

namespace {

constexpr std::array<std::uint8_t, 256> sbox = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Derived from sbox at compile time, so the two tables cannot drift apart. It relies on sbox
// holding each byte value exactly once: a duplicate would overwrite one entry and leave another at
// zero.
constexpr std::array<std::uint8_t, 256> makeInverseSbox()
{
    std::array<std::uint8_t, 256> inverse{};
    for (std::size_t i = 0; i < 256; ++i)
        inverse[sbox[i]] = static_cast<std::uint8_t>(i);
    return inverse;
}
constexpr std::array<std::uint8_t, 256> inverseSbox = makeInverseSbox();

// Indexed by i / nk in expandKey, where i starts at nk, so entry 0 only fills the place. 16-byte
// keys reach furthest: 40 / 4 = 10, the last entry.
constexpr std::array<std::uint8_t, 11> rcon = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

constexpr std::uint8_t xtime(std::uint8_t x)
{
    // Doubles x in GF(2^8), folding an overflowing top bit back in with 0x1b. For 0xae the shift
    // gives 0x15c, the XOR 0x147, and the cast leaves 0x47.
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// Shift-and-add multiplication in GF(2^8): x doubles at each step and is XORed in wherever y has a
// bit set. For 0x57 times 9 (binary 1001), x runs 0x57, 0xae, 0x47, 0x8e, and the result is 0x57 ^
// 0x8e = 0xd9.
constexpr std::uint8_t multiply(std::uint8_t x, std::uint8_t y)
{
    std::uint8_t result = 0;
    while (y) {
        if (y & 1)
            result ^= x;
        x = xtime(x);
        y >>= 1;
    }
    return result;
}

std::uint32_t subWord(std::uint32_t w)
{
    return (std::uint32_t(sbox[(w >> 24) & 0xff]) << 24) | (std::uint32_t(sbox[(w >> 16) & 0xff]) << 16)
           | (std::uint32_t(sbox[(w >> 8) & 0xff]) << 8) | std::uint32_t(sbox[w & 0xff]);
}

std::uint32_t rotWord(std::uint32_t w)
{
    return (w << 8) | (w >> 24);
}

bool validKeyLength(std::size_t keyLength)
{
    return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

// The state is kept column-major as in FIPS-197: byte r + 4c is row r, column c.
using State = std::array<std::uint8_t, 16>;

// The high byte of a schedule word belongs to row 0, matching the way expandKey packs key bytes.
// XOR undoes itself, so both directions use this same step.
void addRoundKey(State &s, const std::vector<std::uint32_t> &w, std::size_t round)
{
    for (std::size_t c = 0; c < 4; ++c) {
        const std::uint32_t k = w[round * 4 + c];
        s[4 * c + 0] ^= std::uint8_t(k >> 24);
        s[4 * c + 1] ^= std::uint8_t(k >> 16);
        s[4 * c + 2] ^= std::uint8_t(k >> 8);
        s[4 * c + 3] ^= std::uint8_t(k);
    }
}

void subBytes(State &s, const std::array<std::uint8_t, 256> &box)
{
    for (auto &b : s)
        b = box[b];
}

// Rotates row r left by r columns; row 0 stays put. The copy is needed because cells are read
// after their place has been overwritten: for r = 1, c = 3, s[13] takes the old s[1].
void shiftRows(State &s)
{
    State t = s;
    for (std::size_t r = 1; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c)
            s[r + 4 * c] = t[r + 4 * ((c + r) % 4)];
}

void inverseShiftRows(State &s)
{
    State t = s;
    // The same index pair as shiftRows with source and target swapped, so s[1] gets back what went
    // to s[13].
    for (std::size_t r = 1; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c)
            s[r + 4 * ((c + r) % 4)] = t[r + 4 * c];
}

void mixColumns(State &s)
{
    for (std::size_t c = 0; c < 4; ++c) {
        std::uint8_t *col = &s[4 * c];
        // All four results need the old column, so it is read out before the first write. A term
        // such as xtime(a1) ^ a1 is a1 times 3.
        const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = std::uint8_t(xtime(a0) ^ (xtime(a1) ^ a1) ^ a2 ^ a3);
        col[1] = std::uint8_t(a0 ^ xtime(a1) ^ (xtime(a2) ^ a2) ^ a3);
        col[2] = std::uint8_t(a0 ^ a1 ^ xtime(a2) ^ (xtime(a3) ^ a3));
        col[3] = std::uint8_t((xtime(a0) ^ a0) ^ a1 ^ a2 ^ xtime(a3));
    }
}

// Undoes mixColumns with the factors 14, 11, 13 and 9. They XOR to 1, as 2, 3, 1 and 1 do, so a
// column of four equal bytes passes through either function unchanged.
void inverseMixColumns(State &s)
{
    for (std::size_t c = 0; c < 4; ++c) {
        std::uint8_t *col = &s[4 * c];
        const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = multiply(a0, 14) ^ multiply(a1, 11) ^ multiply(a2, 13) ^ multiply(a3, 9);
        col[1] = multiply(a0, 9) ^ multiply(a1, 14) ^ multiply(a2, 11) ^ multiply(a3, 13);
        col[2] = multiply(a0, 13) ^ multiply(a1, 9) ^ multiply(a2, 14) ^ multiply(a3, 11);
        col[3] = multiply(a0, 11) ^ multiply(a1, 13) ^ multiply(a2, 9) ^ multiply(a3, 14);
    }
}

} // namespace

std::vector<std::uint32_t> expandKey(const std::uint8_t *key, std::size_t keyLength)
{
    if (!validKeyLength(keyLength))
        throw std::invalid_argument("Invalid key size");
    const std::size_t nk = keyLength / 4;
    // Gives 10, 12 or 14 rounds; the schedule has one more round key than that, for the addition
    // before round 1.
    const std::size_t rounds = nk + 6;
    std::vector<std::uint32_t> w(4 * (rounds + 1));
    for (std::size_t i = 0; i < nk; ++i)
        w[i] = (std::uint32_t(key[4 * i]) << 24) | (std::uint32_t(key[4 * i + 1]) << 16)
               | (std::uint32_t(key[4 * i + 2]) << 8) | std::uint32_t(key[4 * i + 3]);
    for (std::size_t i = nk; i < w.size(); ++i) {
        std::uint32_t temp = w[i - 1];
        // The first word of every nk-word group is rotated, substituted and mixed with a round
        // constant. 32-byte keys (nk = 8) also substitute the word halfway through the group.
        if (i % nk == 0)
            temp = subWord(rotWord(temp)) ^ (std::uint32_t(rcon[i / nk]) << 24);
        else if (nk > 6 && i % nk == 4)
            temp = subWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    return w;
}

// Expects a schedule from expandKey, as the round count comes from its size alone: 44 / 4 - 1 =
// 10. The input is copied before out is written, so both may be the same buffer.
void encryptBlock(const std::vector<std::uint32_t> &w, const std::uint8_t in[16], std::uint8_t out[16])
{
    const std::size_t rounds = w.size() / 4 - 1;
    State s;
    std::memcpy(s.data(), in, 16);
    addRoundKey(s, w, 0);
    for (std::size_t round = 1; round < rounds; ++round) {
        subBytes(s, sbox);
        shiftRows(s);
        mixColumns(s);
        addRoundKey(s, w, round);
    }
    // The last round has no mixColumns, and decryptBlock depends on that by starting without the
    // inverse.
    subBytes(s, sbox);
    shiftRows(s);
    addRoundKey(s, w, rounds);
    std::memcpy(out, s.data(), 16);
}

void decryptBlock(const std::vector<std::uint32_t> &w, const std::uint8_t in[16], std::uint8_t out[16])
{
    const std::size_t rounds = w.size() / 4 - 1;
    State s;
    std::memcpy(s.data(), in, 16);
    addRoundKey(s, w, rounds);
    // The counter is unsigned, so the loop must stop at 1; a condition of >= 0 would hold forever.
    for (std::size_t round = rounds - 1; round >= 1; --round) {
        inverseShiftRows(s);
        subBytes(s, inverseSbox);
        // The key comes off before the columns are unmixed, because encryption added it after
        // mixing.
        addRoundKey(s, w, round);
        inverseMixColumns(s);
    }
    inverseShiftRows(s);
    subBytes(s, inverseSbox);
    addRoundKey(s, w, 0);
    std::memcpy(out, s.data(), 16);
}

int aesCbcEncrypt(const std::uint8_t *input, std::size_t inputLength, const std::uint8_t *key,
                  std::size_t keyLength, const std::uint8_t *iv, std::uint8_t *output,
                  std::size_t outputCapacity, bool pad)
{
    if (!validKeyLength(keyLength))
        return InvalidKeySize;
    if (!pad && inputLength % blockSize != 0)
        return InvalidInputLength;
    // Padding adds 1 to 16 bytes, so a whole number of blocks still grows by one: 20 bytes need
    // 32, 16 need 32 and 0 need 16.
    const std::size_t needed = pad ? (inputLength / blockSize) * blockSize + blockSize : inputLength;
    if (outputCapacity < needed)
        return OutputTooSmall;

    const auto schedule = expandKey(key, keyLength);
    std::uint8_t chain[blockSize];
    std::memcpy(chain, iv, blockSize);
    const std::size_t fullBlocks = inputLength / blockSize;
    for (std::size_t b = 0; b < fullBlocks; ++b) {
        for (std::size_t i = 0; i < blockSize; ++i)
            chain[i] ^= input[b * blockSize + i];
        encryptBlock(schedule, chain, output + b * blockSize);
        // The ciphertext just written becomes the chaining value for the next block.
        std::memcpy(chain, output + b * blockSize, blockSize);
    }
    if (pad) {
        const std::size_t rest = inputLength % blockSize;
        // With 5 bytes left over, 11 bytes of value 11 follow; with none left over, the last block
        // is 16 bytes of value 16.
        const auto padding = static_cast<std::uint8_t>(blockSize - rest);
        std::uint8_t last[blockSize];
        std::memcpy(last, input + fullBlocks * blockSize, rest);
        std::memset(last + rest, padding, padding);
        for (std::size_t i = 0; i < blockSize; ++i)
            chain[i] ^= last[i];
        encryptBlock(schedule, chain, output + fullBlocks * blockSize);
    }
    return Ok;
}

int aesCbcDecrypt(const std::uint8_t *input, std::size_t inputLength, const std::uint8_t *key,
                  std::size_t keyLength, const std::uint8_t *iv, std::uint8_t *output,
                  std::size_t outputCapacity, std::size_t *paddingLength)
{
    if (inputLength % blockSize != 0)
        return InvalidInputLength;
    if (!validKeyLength(keyLength))
        return InvalidKeySize;
    if (inputLength == 0)
        return OutputTooSmall;
    // Only a lower bound when padding is stripped, since its length is still unknown. For 32 bytes
    // of input, 16 are enough to begin; if the padding turns out to be 12, the later check asks
    // for 20.
    if (outputCapacity < (paddingLength ? inputLength - blockSize : inputLength))
        return OutputTooSmall;

    const auto schedule = expandKey(key, keyLength);
    const std::size_t blocks = inputLength / blockSize;
    const std::uint8_t *previous = iv;
    std::uint8_t plain[blockSize];
    // Everything but the last block goes straight out; the last one is held
    // back until its padding is known, so the output never needs more room
    // than the plaintext it receives.
    for (std::size_t b = 0; b + 1 < blocks; ++b) {
        decryptBlock(schedule, input + b * blockSize, plain);
        for (std::size_t i = 0; i < blockSize; ++i)
            output[b * blockSize + i] = plain[i] ^ previous[i];
        // Points into the input rather than at a copy, so output must not overlap input: the
        // plaintext would replace ciphertext that the next block needs.
        previous = input + b * blockSize;
    }
    decryptBlock(schedule, input + (blocks - 1) * blockSize, plain);
    for (std::size_t i = 0; i < blockSize; ++i)
        plain[i] ^= previous[i];

    std::size_t keep = blockSize;
    if (paddingLength) {
        const std::uint8_t p = plain[blockSize - 1];
        // Checked before p is used as an offset, as blockSize - p would wrap around for a larger
        // p. On a failure from here on, the earlier blocks are already in output, but
        // *paddingLength is untouched.
        if (p < 1 || p > blockSize)
            return InvalidPadding;
        for (std::size_t i = blockSize - p; i < blockSize; ++i)
            if (plain[i] != p)
                return InvalidPadding;
        // Becomes 0 for a full block of padding, and the final copy then writes nothing.
        keep = blockSize - p;
        if (outputCapacity < inputLength - p)
            return OutputTooSmall;
        *paddingLength = p;
    }
    std::memcpy(output + (blocks - 1) * blockSize, plain, keep);
    return Ok;
}

} // namespace aes
