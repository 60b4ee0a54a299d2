/*
 * Reads a PNM header byte by byte in one pass, shared by a text in memory and an open file through
 * a callback that supplies the next byte. The scan collects up to three numbers and stops at the
 * separator after the last one wanted, so size is then the offset of the pixels.
 */
#include "host/lib/header_scan.h"

#include <span>

#include "host/kernel/file_table.h"

namespace host {

namespace {

bool isSeparator(uint8_t byte) {
    return byte == 9 || byte == 10 || byte == 13 || byte == 32 || byte == 255;
}

bool isDigit(uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

uint64_t appendDigit(uint64_t value, uint8_t digit) {
    uint64_t add = digit - uint64_t{'0'};
    // Sticks at the ceiling instead of wrapping. For 1844674407370955161, the digit 5 still fits
    // and gives exactly UINT64_MAX, while 6 would overflow and gives the ceiling.
    return value > (NUMBER_CEILING - add) / 10 ? NUMBER_CEILING : value * 10 + add;
}

// Reads a header from a source of bytes: next(byte) gives the next byte, or
// false at the end; at most maxBytes are taken.
template <typename NextByte>
std::optional<PnmHeader> scan(NextByte next, uint64_t maxBytes) {
    uint8_t p = 0, digit = 0;
    if (maxBytes < 2) {
        // No room even for the magic.
        PnmHeader none;
        none.tooLong = true;
        return none;
    }
    if (!next(p) || !next(digit) || p != 'P' || digit < '1' || digit > '6') return std::nullopt;
    PnmHeader header;
    header.pnmType = digit - '0';
    header.size = 2;
    auto take = [&](uint8_t& byte) {
        // The bound is tested before the source is asked, so no byte beyond it is consumed.
        if (header.size == maxBytes) {
            header.tooLong = true;
            return false;
        }
        if (!next(byte)) return false;
        ++header.size;
        return true;
    };
    uint64_t* numbers[] = {&header.width, &header.height, &header.maxValue};
    const int count = header.numbersWanted();
    int current = 0;       // the number being read or awaited
    bool inNumber = false;  // a digit of it was read
    uint8_t byte = 0;
    // The count is tested before a byte is taken: "P5 2 3 255\n" ends with size 11 and the first
    // pixel unread.
    while (current < count && take(byte)) {
        if (byte == '#') {
            // A comment does not end a number: "12#x\n34" is read as 1234.
            while (take(byte) && byte != '\n') {
            }
        } else if (isDigit(byte)) {
            *numbers[current] = appendDigit(*numbers[current], byte);
            inNumber = true;
        } else if (isSeparator(byte)) {
            if (inNumber) ++current;
            inNumber = false;
        } else {
            return std::nullopt;
        }
    }
    // A number cut off by the end of the bytes counts as found if it has a digit: "P5 2 3 25"
    // gives three.
    header.numbersFound = current + (inNumber ? 1 : 0);
    return header;
}

}  // namespace

const char* PnmHeader::missingNumber() const {
    switch (numbersFound) {
    case 0: return "width";
    case 1: return "height";
    default: return "maximum value";
    }
}

std::optional<PnmHeader> scanPnmHeader(std::string_view bytes, uint64_t maxBytes) {
    size_t at = 0;
    return scan(
        [&](uint8_t& byte) {
            if (at == bytes.size()) return false;
            byte = static_cast<uint8_t>(bytes[at++]);
            return true;
        },
        maxBytes);
}

std::optional<PnmHeader> scanPnmHeader(int32_t handle, uint64_t maxBytes) {
    if (seekFile(handle, 0, 0) != 0) return std::nullopt;
    // The end of the file and a failed read both end the scan in the same way.
    return scan([&](uint8_t& byte) { return readFile(handle, std::span(&byte, 1)) == 1; }, maxBytes);
}

}  // namespace host
