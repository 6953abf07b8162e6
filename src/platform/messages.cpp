#include "platform/messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/scratch_services.h"
#include "host/status.h"

namespace tavro::platform {

namespace {

const char* prefix(Severity s) {
    switch (s) {
    case Severity::Note: return "NOTE: ";
    case Severity::Warning: return "WARNING: ";
    case Severity::Error: return "ERROR: ";
    case Severity::Plain: break;
    }
    return "";
}

std::int64_t as_integer(const MsgArg& a) {
    switch (a.kind) {
    case MsgArg::Kind::Integer: return a.integer;
    case MsgArg::Kind::Real: return static_cast<std::int64_t>(a.real);
    case MsgArg::Kind::Text: break;
    }
    return 0;
}

double as_real(const MsgArg& a) {
    return a.kind == MsgArg::Kind::Real ? a.real : static_cast<double>(a.integer);
}

std::string as_text(const MsgArg& a, std::int64_t length) {
    if (a.kind == MsgArg::Kind::Text) {
        if (a.text == nullptr) return {};
        if (length < 0) length = a.length;
        if (length < 0) return a.text;
        return std::string(a.text, static_cast<std::size_t>(length));
    }
    if (a.kind == MsgArg::Kind::Real) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", a.real);
        return buf;
    }
    return std::to_string(a.integer);
}

}  // namespace

std::string format_message(std::string_view format, const MsgArg* args, int count, int* level) {
    std::string out;
    int next = 0;
    auto take = [&]() -> const MsgArg* { return next < count ? &args[next++] : nullptr; };
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        std::string spec = "%";
        while (j < format.size() && std::strchr("-+ #0", format[j]) != nullptr) spec += format[j++];
        bool starWidth = false;
        std::string digits;
        if (j < format.size() && format[j] == '*') {
            starWidth = true;
            ++j;
        } else {
            while (j < format.size() && format[j] >= '0' && format[j] <= '9') digits += format[j++];
        }
        bool starPrecision = false;
        std::string precision;
        bool hasPrecision = false;
        if (j < format.size() && format[j] == '.') {
            hasPrecision = true;
            ++j;
            if (j < format.size() && format[j] == '*') {
                starPrecision = true;
                ++j;
            } else {
                while (j < format.size() && format[j] >= '0' && format[j] <= '9') precision += format[j++];
            }
        }
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'L' || format[j] == 'q'))
            ++j;
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        const char conv = format[j];
        i = j;
        if (conv == 'z') {
            int lv = 0;
            if (starWidth) {
                const MsgArg* a = take();
                lv = a != nullptr ? static_cast<int>(as_integer(*a)) : 0;
            } else if (!digits.empty()) {
                lv = std::stoi(digits);
            }
            if (level != nullptr) *level = lv;
            continue;
        }
        if (conv == 's' || conv == 'v') {  // 'v': a variable name
            // "%*s" and "%.*s" take a length and the text.
            std::int64_t length = -1;
            if (starWidth || starPrecision) {
                const MsgArg* a = take();
                length = a != nullptr ? as_integer(*a) : 0;
                if (length < 0) length = 0;
            } else if (hasPrecision && !precision.empty()) {
                length = std::stoll(precision);
            }
            const MsgArg* a = take();
            if (a == nullptr) {
                out += '?';
                continue;
            }
            std::string text = as_text(*a, length);
            if (length >= 0 && a->kind == MsgArg::Kind::Text && a->text != nullptr) {
                // Stop at an embedded NUL as a C text would.
                text.resize(std::strlen(text.c_str()));
            }
            if (!digits.empty() && !starWidth) {
                const auto width = static_cast<std::size_t>(std::stoul(digits));
                const bool left = spec.find('-') != std::string::npos;
                if (text.size() < width) text = left ? text + std::string(width - text.size(), ' ')
                                                     : std::string(width - text.size(), ' ') + text;
            }
            out += text;
            continue;
        }
        int width = 0;
        if (starWidth) {
            const MsgArg* a = take();
            width = a != nullptr ? static_cast<int>(as_integer(*a)) : 0;
        }
        int prec = 0;
        if (starPrecision) {
            const MsgArg* a = take();
            prec = a != nullptr ? static_cast<int>(as_integer(*a)) : 0;
        }
        std::string cspec = spec;
        if (starWidth) cspec += std::to_string(width);
        else cspec += digits;
        if (hasPrecision) {
            cspec += '.';
            cspec += starPrecision ? std::to_string(prec) : precision;
        }
        const MsgArg* a = take();
        if (a == nullptr) {
            out += '?';
            continue;
        }
        char buf[512];
        switch (conv) {
        case 'd':
        case 'i':
            std::snprintf(buf, sizeof buf, (cspec + "lld").c_str(), static_cast<long long>(as_integer(*a)));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            std::snprintf(buf, sizeof buf, (cspec + "ll" + conv).c_str(),
                          static_cast<unsigned long long>(as_integer(*a)));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            std::snprintf(buf, sizeof buf, (cspec + conv).c_str(), as_real(*a));
            break;
        case 'c':
            std::snprintf(buf, sizeof buf, "%c", static_cast<char>(as_integer(*a)));
            break;
        default:
            std::snprintf(buf, sizeof buf, "%%%c", conv);
            break;
        }
        out += buf;
    }
    return out;
}

std::string describe_args(const MsgArg* args, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        const bool quoted = args[i].kind == MsgArg::Kind::Text;
        if (quoted) out += '"';
        out += as_text(args[i], -1);
        if (quoted) out += '"';
    }
    return out;
}

namespace {

// The rows of the message table (host/messages.def).
constexpr MessageRow kTable[] = {
#define TAVRO_MESSAGE(set, number, severity, name, text) {msg::set::kSet, number, Severity::severity, text},
#define TAVRO_BY_MESSAGE(set, number, severity, name, text, dataText) \
    {msg::set::kSet, number, Severity::severity, text, dataText},
#include "host/messages.def"
#undef TAVRO_BY_MESSAGE
#undef TAVRO_MESSAGE
};

// A set and number in two rows stops the build; the compiler's note shows
// the number, as kRepeatedNumber.
constexpr int kRepeatedNumber = repeated_message_number(kTable);
static_assert(kRepeatedNumber == -1,
              "host/messages.def: two rows have the same set and number (the number is in the note below)");
static_assert(message_rows_in_order(kTable), "host/messages.def: a set's rows must stand together in rising order of number");

}  // namespace

MessageCatalogue::MessageCatalogue() {
    for (const MessageRow& row : kTable) {
        if (row.text != nullptr) add(row.set, row.number, row.severity, row.text, row.dataText);
    }
}

void MessageCatalogue::add(int set, int number, Severity severity, const char* text, const char* dataText) {
    entries_[{set, number}] = CatalogueEntry{severity, text, dataText};
}

const CatalogueEntry* MessageCatalogue::find(int set, int number) const {
    auto it = entries_.find({set, number});
    return it == entries_.end() ? nullptr : &it->second;
}

std::string MessageCatalogue::format(int set, int number, const MsgArg* args, int count, Severity* severity,
                                     StepWording wording) const {
    if (const CatalogueEntry* e = find(set, number)) {
        if (severity != nullptr) *severity = e->severity;
        const bool ofData = wording == StepWording::WholeData && e->dataText != nullptr;
        return format_message(ofData ? e->dataText : e->text, args, count);
    }
    if (severity != nullptr) *severity = Severity::Note;
    std::string text = "Message " + std::to_string(set) + "-" + std::to_string(number);
    if (count > 0) text += " (" + describe_args(args, count) + ")";
    return text + ".";
}

Log::Log() : file_(stderr) {}

Log::~Log() {
    if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

// A regular file is locked for the run and emptied; a device or a pipe is
// written as it is. Two runs that write one log file would mix their lines.
bool Log::openFile(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        if (fd >= 0) ::close(fd);
        return false;
    };
    if (fd < 0) return failed(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
    if (S_ISREG(st.st_mode)) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return failed(errno == EWOULDBLOCK ? "another run of tavro is writing it" : std::strerror(errno));
        if (::ftruncate(fd, 0) != 0) return failed(std::strerror(errno));
    }
    std::FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) return failed(std::strerror(errno));
    std::lock_guard lock(mutex_);
    if (ownsFile_ && file_ != nullptr) std::fclose(file_);
    file_ = f;
    ownsFile_ = true;
    return true;
}

void Log::limitErrors(std::int64_t max) {
    std::lock_guard lock(mutex_);
    errorLimit_ = max;
    errorsShown_ = errorsHidden_ = 0;
}

std::int64_t Log::endErrorLimit() {
    std::lock_guard lock(mutex_);
    errorLimit_ = -1;
    return std::exchange(errorsHidden_, 0);
}

std::string Log::line(Severity severity, std::string_view text) {
    std::string line = prefix(severity);
    line += printable_text(text);
    line += '\n';
    return line;
}

void Log::write(Severity severity, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (severity > worst_) worst_ = severity;
    if (severity == Severity::Error && errorLimit_ >= 0 && errorsShown_++ >= errorLimit_) {
        ++errorsHidden_;
        return;
    }
    const std::string line = Log::line(severity, text);
    // One line a write; the first failure is kept for the end of the run.
    const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
    if ((std::fflush(file_) != 0 || !written) && writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
    if (capturing_) captured_ += line;
}

namespace {

// The length of the UTF-8 sequence at the start of text, or 0 when it is not
// one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(0);
    if (b < 0x80) return 1;
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07u;
    else return 0;
    if (text.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_sequence(text.substr(i));
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            static const char* const kHex = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string status_text(std::uint32_t status) {
    switch (status) {
    case kStatusNoMethod: return "The object has no method for the requested key.";
    case kStatusBenignOutput: return "The output object was not produced because output is suppressed.";
    case kStatusNoTask: return "No kernel task is available for the wait.";
    case kStatusFileIo: return "A utility file could not be written or read in the temporary directory.";
    case kStatusFileMemory: return "Out of memory: a utility file or the sort could not get the memory it needs.";
    default: break;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "Status 0x%08X (facility %d, number %d).", status, status_facility(status),
                  status_number(status));
    return buf;
}

}  // namespace tavro::platform
