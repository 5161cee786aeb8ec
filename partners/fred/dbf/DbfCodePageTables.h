#pragma once

#include <array>

// The characters of the bytes 0x80 to 0xFF of each code page FoxPro tables
// name; the lower halves are ASCII. Written by codepages.py.
namespace dbf::codepages {

using UpperHalf = std::array<char16_t, 128>;

extern const UpperHalf ibm437, ibm737, ibm850, ibm852, ibm857, ibm861, ibm865, ibm866;
extern const UpperHalf windows1250, windows1251, windows1252, windows1253, windows1254;

} // namespace dbf::codepages
