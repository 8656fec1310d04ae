// Range arithmetic of the module-file readers: offsets and lengths read
// from a file are untrusted, so no sum may wrap.
#ifndef ZKHOST_BYTE_RANGES_H
#define ZKHOST_BYTE_RANGES_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace zkhost::bytes {

// [offset, offset + length) lies within [0, size).
inline bool inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// [a, a + n) and [b, b + m) share a byte; neither wraps (checked before).
inline bool overlap(uint64_t a, uint64_t n, uint64_t b, uint64_t m) {
    return n != 0 && m != 0 && a < b + m && b < a + n;
}

// An address or offset for messages: 0x1F40.
inline std::string hexAddress(uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace zkhost::bytes

#endif
