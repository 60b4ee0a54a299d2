#include "host/lib/header_scan.h"

#include <array>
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
    return value > (NUMBER_CEILING - add) / 10 ? NUMBER_CEILING : value * 10 + add;
}

// Reads a header from a source of bytes: next(byte) gives the next byte, or
// false at the end.
template <typename NextByte>
std::optional<PnmHeader> scan(NextByte next) {
    uint8_t p = 0, digit = 0;
    if (!next(p) || !next(digit) || p != 'P' || digit < '1' || digit > '6') return std::nullopt;
    PnmHeader header;
    header.pnmType = digit - '0';
    header.size = 2;
    bool hasMaximum = header.pnmType != 1 && header.pnmType != 4;
    uint64_t* numbers[] = {&header.width, &header.height, &header.maxValue};
    const int count = hasMaximum ? 3 : 2;
    int current = 0;       // the number being read or awaited
    bool inNumber = false;  // a digit of it was read
    uint8_t byte = 0;
    while (current < count && next(byte)) {
        ++header.size;
        if (byte == '#') {
            while (next(byte)) {
                ++header.size;
                if (byte == '\n') break;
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
    return header;
}

}  // namespace

std::optional<PnmHeader> scanPnmHeader(std::string_view bytes) {
    size_t at = 0;
    return scan([&](uint8_t& byte) {
        if (at == bytes.size()) return false;
        byte = static_cast<uint8_t>(bytes[at++]);
        return true;
    });
}

std::optional<PnmHeader> scanPnmHeader(int32_t handle) {
    if (seekFile(handle, 0, 0) != 0) return std::nullopt;
    std::array<uint8_t, 4096> chunk{};
    size_t at = 0, held = 0;
    return scan([&](uint8_t& byte) {
        if (at == held) {
            int32_t got = readFile(handle, chunk);
            if (got <= 0) return false;
            at = 0;
            held = static_cast<size_t>(got);
        }
        byte = chunk[at++];
        return true;
    });
}

}  // namespace host
