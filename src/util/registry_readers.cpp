#include "util/registry_readers.h"

#include <cmath>
#include <cstring>

#include "host/missing.h"
#include "host/services.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kValueBytes = 256;
constexpr std::uint32_t kRegistryStatusMask = 0x803fffffu;
constexpr double kLargestExact = 9007199254740992.0;  // 2^53

// The levels of the log lines ("%*z").
constexpr std::int32_t kNote = log_level(MessageSeverity::Note);
constexpr std::int32_t kWarning = log_level(MessageSeverity::Warning);

bool masked_is(std::int32_t status, std::uint32_t wanted) {
    return (static_cast<std::uint32_t>(status) & kRegistryStatusMask) == wanted;
}

struct Value {
    std::int32_t type = 0;
    std::int32_t length = 0;  // bytes of the value (may exceed the buffer)
    alignas(8) unsigned char bytes[kValueBytes] = {};

    double real() const {
        double d;
        std::memcpy(&d, bytes, 8);
        return d;
    }
    std::int64_t integer() const {
        std::int64_t v;
        std::memcpy(&v, bytes, 8);
        return v;
    }
    std::uint64_t unsignedInteger() const {
        std::uint64_t v;
        std::memcpy(&v, bytes, 8);
        return v;
    }
    bool isNumber() const { return type == kRegistryDouble || type == kRegistrySigned || type == kRegistryUnsigned; }
    // A number as a double (unsigned values converted as unsigned).
    double number() const {
        if (type == kRegistryDouble) return real();
        if (type == kRegistrySigned) return static_cast<double>(integer());
        return static_cast<double>(unsignedInteger());
    }
};

struct Names {
    const char* key;
    std::int32_t keyLength;
    const char* name;
    std::int32_t nameLength;
};

// The common frame: open, read, convert, close.
template <class Convert>
std::int32_t read_value(const Names& n, std::int32_t noteLevel, Convert convert) {
    HostTask* task = current_task();
    void* handle = nullptr;
    std::int32_t st = xaaopen(task != nullptr ? task->loaderHandle : nullptr, 0, n.key, n.keyLength, &handle);
    if (st < 0) {
        if (masked_is(st, kRegistryKeyAbsent)) return kRegistryNoKey;
        xpslog("%*zThe QOB registry key \"%*s\" could not be opened.", {kNote, n.keyLength, MsgArg(n.key, n.keyLength)});
        xprrlog(0, static_cast<std::uint32_t>(st));
        return kRegistryFailed;
    }
    Value v;
    v.length = kValueBytes;
    std::int32_t result;
    st = xaaqval(handle, n.name, n.nameLength, &v.type, v.bytes, &v.length, 0x4020, 0);
    if (st < 0) {
        if (masked_is(st, kRegistryValueAbsent)) {
            if (noteLevel >= 1)
                xpslog("%*zThe value name \"%*s\" was not found in the QOB registry key \"%*s\".",
                       {noteLevel, n.nameLength, MsgArg(n.name, n.nameLength), n.keyLength, MsgArg(n.key, n.keyLength)});
            result = kRegistryNoValue;
        } else {
            xpslog("%*zThe value name \"%*s\" in the QOB registry key \"%*s\" could not be read.",
                   {kNote, n.nameLength, MsgArg(n.name, n.nameLength), n.keyLength, MsgArg(n.key, n.keyLength)});
            xprrlog(0, static_cast<std::uint32_t>(st));
            result = kRegistryFailed;
        }
    } else {
        result = convert(v);
    }
    st = xaaclos(handle);
    if (st < 0) {
        xpslog("%*zThe QOB registry key \"%*s\" could not be closed.", {kWarning, n.keyLength, MsgArg(n.key, n.keyLength)});
        xprrlog(0, static_cast<std::uint32_t>(st));
    }
    return result;
}

// Logs a conversion problem, a note, with the value name and key in front.
void report(const Names& n, const char* format) {
    xpslog(format, {kNote, n.nameLength, MsgArg(n.name, n.nameLength), n.keyLength, MsgArg(n.key, n.keyLength)});
}

std::int32_t read_text(const Names& n, std::int32_t noteLevel, RegistryText* text, bool normalise) {
    text->length = 0;
    const std::int32_t rc = read_value(n, noteLevel, [&](const Value& v) {
        if (v.type != kRegistryText && v.type != kRegistryBytes) {
            report(n, "%*zThe value name \"%*s\" in the QOB registry key \"%*s\" requires a string or binary datum.");
            return kRegistryBadType;
        }
        // Only the bytes that the value buffer holds can be delivered.
        const std::int64_t available = v.length < kValueBytes ? v.length : kValueBytes;
        if (normalise) {
            const TextServices& t = text_services();
            std::int64_t out = 0;
            for (std::int64_t i = 0; i < available && out < text->capacity; ++i) {
                const unsigned char c = v.bytes[i];
                if ((t.charClass[c] & 0x07) != 0) text->buffer[out++] = static_cast<char>(t.caseFold[c]);
            }
            text->length = out;
            return kRegistryRead;
        }
        std::int64_t length = v.length;
        if (length > text->capacity) {
            xpslog("%*zThe value name \"%*s\" in the QOB registry key \"%*s\" has a length of %lld, which is longer "
                   "than the maximum length allowed of %lld.",
                   {kWarning, n.nameLength, MsgArg(n.name, n.nameLength), n.keyLength, MsgArg(n.key, n.keyLength),
                    static_cast<long long>(length), static_cast<long long>(text->capacity)});
            length = text->capacity;
        }
        if (length > available) length = available;
        if (length > 0) std::memcpy(text->buffer, v.bytes, static_cast<std::size_t>(length));
        text->length = length;
        return kRegistryRead;
    });
    return rc == kRegistryRead && text->length == 0 ? kRegistryNoValue : rc;
}

// Whether the first min(length, keyword length) bytes match the keyword.
bool matches(const char* text, std::int32_t length, const char* keyword) {
    const auto k = static_cast<std::int32_t>(std::strlen(keyword));
    const std::int32_t n = length < k ? length : k;
    return std::memcmp(text, keyword, static_cast<std::size_t>(n)) == 0;
}

}  // namespace

std::int32_t zregis_getnum(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                           std::int32_t noteLevel, double* value) {
    *value = missing_value();
    const Names n{key, keyLength, name, nameLength};
    const std::int32_t rc = read_value(n, noteLevel, [&](const Value& v) {
        if (!v.isNumber()) {
            report(n, "%*zThe value name \"%*s\" in the QOB registry key \"%*s\" requires a double, long, or unsigned "
                      "long datum.");
            return kRegistryBadType;
        }
        *value = v.number();
        return kRegistryRead;
    });
    return rc == kRegistryRead && std::isnan(*value) ? kRegistryNoValue : rc;
}

std::int32_t zregis_getlong(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                            std::int64_t defaultValue, std::int32_t noteLevel, std::int64_t* value) {
    *value = defaultValue;
    const Names n{key, keyLength, name, nameLength};
    auto out_of_range = [&](double shown) {
        xpslog("%*zThe value name \"%*s\" in the QOB registry key \"%*s\" requires an integer datum in the range %li "
               "to %li, but the datum is %g",
               {kNote, n.nameLength, MsgArg(n.name, n.nameLength), n.keyLength, MsgArg(n.key, n.keyLength),
                -9007199254740992LL, 9007199254740992LL, shown});
        return kRegistryBadInteger;
    };
    return read_value(n, noteLevel, [&](const Value& v) {
        switch (v.type) {
        case kRegistrySigned: *value = v.integer(); return kRegistryRead;
        case kRegistryUnsigned:
            if (v.unsignedInteger() > 9007199254740992ULL) return out_of_range(v.number());
            *value = static_cast<std::int64_t>(v.unsignedInteger());
            return kRegistryRead;
        case kRegistryDouble: {
            const double d = v.real();
            if (std::isnan(d)) return kRegistryRead;
            if (d > kLargestExact || d < -kLargestExact || d != std::floor(d)) return out_of_range(d);
            *value = static_cast<std::int64_t>(d);
            return kRegistryRead;
        }
        default:
            report(n, "%*zThe value name \"%*s\" in the QOB registry key \"%*s\" requires a long, unsigned long, or "
                      "double datum.");
            return kRegistryBadType;
        }
    });
}

std::int32_t zregis_getbool(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                            std::int32_t defaultValue, std::int32_t noteLevel, std::int32_t* value) {
    *value = defaultValue;
    const Names n{key, keyLength, name, nameLength};
    return read_value(n, noteLevel, [&](const Value& v) {
        if (v.isNumber()) {
            if (v.type == kRegistryDouble && std::isnan(v.real())) return kRegistryRead;
            const double d = v.number();
            if (d == 0 || d == 1) {
                *value = static_cast<std::int32_t>(d);
                return kRegistryRead;
            }
            xpslog("%*zThe value name \"%*s\" in the QOB registry key \"%*s\" requires a value of 0 or 1, but the "
                   "value is %g.",
                   {kNote, n.nameLength, MsgArg(n.name, n.nameLength), n.keyLength, MsgArg(n.key, n.keyLength), d});
            return kRegistryBadBoolean;
        }
        if (v.type != kRegistryText) {
            report(n, "%*zThe value name \"%*s\" in the QOB registry key \"%*s\" is an invalid type.");
            return kRegistryBadType;
        }
        char text[kValueBytes];
        const std::int32_t length = v.length < kValueBytes ? v.length : kValueBytes;
        if (length <= 0) return kRegistryRead;
        std::memcpy(text, v.bytes, static_cast<std::size_t>(length));
        std::int32_t words = 0;
        wzstjls(text, length, 'L', &words, nullptr);
        // An all-blank text says nothing, as an empty one.
        if (words == 0) return kRegistryRead;
        wztxxlt(kTranslateUpper, text, text, words);
        if (matches(text, words, "YES") || matches(text, words, "TRUE") || (words == 1 && text[0] == '1')) {
            *value = 1;
            return kRegistryRead;
        }
        if (matches(text, words, "NO") || matches(text, words, "FALSE") || (words == 1 && text[0] == '0')) {
            *value = 0;
            return kRegistryRead;
        }
        xpslog("%*zThe value name \"%*s\" in the QOB registry key \"%*s\" requires a value of \"YES\", \"NO\", "
               "\"TRUE\", \"FALSE\", 1, or 0, but the value is \"%*s\".",
               {kNote, n.nameLength, MsgArg(n.name, n.nameLength), n.keyLength, MsgArg(n.key, n.keyLength), words,
                MsgArg(text, words)});
        return kRegistryBadBoolean;
    });
}

std::int32_t zregis_getchar(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                            std::int32_t noteLevel, RegistryText* text) {
    return read_text(Names{key, keyLength, name, nameLength}, noteLevel, text, false);
}

std::int32_t zregis_getnorm(const char* key, std::int32_t keyLength, const char* name, std::int32_t nameLength,
                            std::int32_t noteLevel, RegistryText* text) {
    return read_text(Names{key, keyLength, name, nameLength}, noteLevel, text, true);
}

}  // namespace tavro
