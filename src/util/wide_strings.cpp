#include "util/wide_strings.h"

#include <cmath>
#include <cstring>

#include "host/services.h"
#include "util/case_tables.h"

namespace tavro {

namespace {

using namespace case_tables;

constexpr JQChar kBlank = 0x20;
constexpr JQChar kPlaneEnd = 0x10000;

JQChar shift_map(JQChar c, const std::int16_t* blocks, const std::int8_t* shifts, const CasePair* exceptions) {
    if (c >= kPlaneEnd) return c;
    const std::int16_t o = blocks[c / kBlockSize];
    if (o < 0) return c;
    const std::int8_t d = shifts[o + static_cast<std::int32_t>(c % kBlockSize)];
    if (d != -128) return static_cast<JQChar>(static_cast<std::int32_t>(c) + d);
    for (const CasePair* p = exceptions; p->source != 0; ++p) {
        if (p->source == c) c = p->target;
    }
    return c;
}

JQChar delta_map(JQChar c, const std::int32_t* blocks, const std::int32_t* deltas) {
    if (c >= kPlaneEnd) return c;
    const std::int32_t o = blocks[c / kBlockSize];
    if (o < 0) return c;
    return static_cast<JQChar>(static_cast<std::int32_t>(c) + deltas[o + static_cast<std::int32_t>(c % kBlockSize)]);
}

KernelLocale* kernel_locale() { return Exported_JQHandle != nullptr ? Exported_JQHandle->locale : nullptr; }

}  // namespace

JQChar case_upper(JQChar c) { return shift_map(c, kUpperBlocks, kUpperShifts, kUpperExceptions); }
JQChar case_lower(JQChar c) { return shift_map(c, kLowerBlocks, kLowerShifts, kLowerExceptions); }

std::int64_t skStrTLen(const JQChar* text) {
    if (text == nullptr) return 0;
    std::int64_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

std::int64_t jqzstrp(const JQChar* text, std::int64_t count) {
    while (count > 0 && text[count - 1] == kBlank) --count;
    return count;
}

void skStrTCpy(const JQChar* source, JQChar* target) {
    if (target == nullptr) return;
    if (source == nullptr) {
        *target = 0;
        return;
    }
    do {
        *target++ = *source;
    } while (*source++ != 0);
}

void jqzstup(JQChar* text, std::int64_t count) {
    KernelLocale* locale = kernel_locale();
    for (std::int64_t i = 0; i < count; ++i) {
        const JQChar c = text[i];
        text[i] = locale != nullptr && c > 127 ? locale->ops->upper(locale, c, 1) : case_upper(c);
    }
}

void jqzstlo(JQChar* text, std::int64_t count) {
    KernelLocale* locale = kernel_locale();
    for (std::int64_t i = 0; i < count; ++i) {
        const JQChar c = text[i];
        text[i] = locale != nullptr && c > 127 ? locale->ops->lower(locale, c, 1) : case_lower(c);
    }
}

void jqzstmin(JQChar* text, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) text[i] = delta_map(text[i], kSmallestBlocks, kSmallestDeltas);
}

void jqzstmax(JQChar* text, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) text[i] = delta_map(text[i], kLargestBlocks, kLargestDeltas);
}

std::int32_t jqzseqn(const JQChar* a, std::int64_t aCount, const JQChar* b, std::int64_t bCount) {
    if (aCount != bCount) return 0;
    for (std::int64_t i = 0; i < aCount; ++i) {
        if (a[i] != b[i] && case_lower(a[i]) != case_lower(b[i])) return 0;
    }
    return 1;
}

std::int32_t jqzsncmp(const JQChar* a, std::int64_t aCount, const JQChar* b, std::int64_t bCount) {
    std::int32_t remembered = 0;
    const std::int64_t common = aCount < bCount ? aCount : bCount;
    for (std::int64_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) continue;
        const JQChar la = case_lower(a[i]);
        const JQChar lb = case_lower(b[i]);
        if (la != lb) return la < lb ? -2 : 2;
        if (remembered == 0) remembered = a[i] < b[i] ? -1 : 1;
    }
    if (aCount == bCount) return remembered;
    const JQChar* rest = aCount < bCount ? b : a;
    const std::int64_t end = aCount < bCount ? bCount : aCount;
    for (std::int64_t i = common; i < end; ++i) {
        if (rest[i] != kBlank) return aCount < bCount ? -2 : 2;
    }
    return remembered;
}

void skMemTSet(std::uint32_t* elements, std::uint32_t value, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) elements[i] = value;
}

std::int32_t skMemTNot(std::uint32_t value, const std::uint32_t* elements, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (elements[i] != value) return 0;
    }
    return 1;
}

std::int64_t skMemTNScan(const std::uint32_t* elements, std::int64_t count, std::uint32_t value) {
    if (elements == nullptr) return -1;
    for (std::int64_t i = 0; i < count; ++i) {
        if (elements[i] != value) return i;
    }
    return -1;
}

std::int32_t skWMemCmp(const std::uint32_t* a, const std::uint32_t* b, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            const auto d = static_cast<std::int32_t>(a[i] - b[i]);
            return d < 0 ? -1 : 1;
        }
    }
    return 0;
}

std::int64_t skStrLen(const char* text) { return text == nullptr ? 0 : static_cast<std::int64_t>(std::strlen(text)); }

void skStrCpy(const char* source, char* target) {
    if (target == nullptr) return;
    if (source == nullptr) *target = '\0';
    else std::strcpy(target, source);
}

void skStrUp(char* buffer, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<char>(buffer[i] - 'a' + 'A');
    }
}

void skStrLow(char* buffer, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = static_cast<char>(buffer[i] - 'A' + 'a');
    }
}

void skMemSet(void* buffer, std::int32_t byte, std::int64_t count) {
    if (count > 0) std::memset(buffer, byte & 0xFF, static_cast<std::size_t>(count));
}

std::int32_t skMemNot(std::int32_t byte, const void* buffer, std::int64_t count) {
    return skMemNScan(buffer, count, byte) < 0 ? 1 : 0;
}

std::int64_t skMemScan(const void* buffer, std::int64_t count, std::int32_t byte) {
    if (buffer == nullptr || count <= 0) return -1;
    const void* p = std::memchr(buffer, byte & 0xFF, static_cast<std::size_t>(count));
    return p == nullptr ? -1 : static_cast<const unsigned char*>(p) - static_cast<const unsigned char*>(buffer);
}

std::int64_t skMemNScan(const void* buffer, std::int64_t count, std::int32_t byte) {
    if (buffer == nullptr) return -1;
    const auto* p = static_cast<const unsigned char*>(buffer);
    const auto b = static_cast<unsigned char>(byte);
    for (std::int64_t i = 0; i < count; ++i) {
        if (p[i] != b) return i;
    }
    return -1;
}

std::int32_t skMemCmp(const void* a, const void* b, std::int64_t count) {
    if (count <= 0) return 0;
    const int c = std::memcmp(a, b, static_cast<std::size_t>(count));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void skMemCpy(const void* source, void* target, std::int64_t count) {
    if (count > 0) std::memcpy(target, source, static_cast<std::size_t>(count));
}

void skMemSCpy(const void* source, void* target, std::int64_t count) {
    if (count > 0) std::memmove(target, source, static_cast<std::size_t>(count));
}

void* skMemDup(const void* source, std::int64_t size, KernelAllocator* allocator) {
    if (source == nullptr || allocator == nullptr || size < 0) return nullptr;
    void* block = allocator->ops->allocate(allocator, static_cast<std::uint64_t>(size), 0);
    if (block != nullptr && size > 0) std::memcpy(block, source, static_cast<std::size_t>(size));
    return block;
}

std::int32_t skMissArray(const double* values, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        if (std::isnan(values[i])) return 1;
    }
    return 0;
}

std::int32_t skUnsup() { return static_cast<std::int32_t>(kStatusUnsupported); }

}  // namespace tavro
