#include "platform/messages.h"

#include <cstring>

#include "common/status.h"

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
        if (conv == 's') {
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
        if (hasPrecision) cspec += "." + (starPrecision ? std::to_string(prec) : precision);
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
        if (args[i].kind == MsgArg::Kind::Text) out += "\"" + as_text(args[i], -1) + "\"";
        else out += as_text(args[i], -1);
    }
    return out;
}

MessageCatalogue::MessageCatalogue() {
    // The host's own messages.
    add(kHostMessageSet, 1, Severity::Error, "Out of memory: a request for %lld bytes could not be met.");
    add(kHostMessageSet, 2, Severity::Error, "Procedure %s not found.");
    add(kHostMessageSet, 3, Severity::Error, "Statement is not valid or it is used out of proper order: %s");
    add(kHostMessageSet, 4, Severity::Note, "The %s procedure ended with return code %d.");
    add(kHostMessageSet, 5, Severity::Error, "The %s procedure stopped with return code %d.");
    add(kHostMessageSet, 6, Severity::Error, "Unknown option %s.");
    add(kHostMessageSet, 7, Severity::Error, "The value %s is not valid for option %s.");
    add(kHostMessageSet, 8, Severity::Error, "The procedure module could not be loaded: %s");
    add(kHostMessageSet, 9, Severity::Warning, "The step ended without a RUN statement at the end of the program.");
    add(kHostMessageSet, 10, Severity::Error, "Unterminated comment or quoted string at the end of the program.");
    add(kHostMessageSet, 11, Severity::Warning, "The registry file %s could not be read: %s");
    add(kHostMessageSet, 30, Severity::Error, "Line %d, column %d: %s.");
    add(kHostMessageSet, 20, Severity::Error,
        "Data set %s is not sorted by the BY variables: observation %lld is out of order.");
    add(kHostMessageSet, 21, Severity::Error, "An observation of data set %s could not be read (status %d).");
    add(kHostMessageSet, 22, Severity::Error, "An observation of data set %s could not be written (status %d).");
    add(kHostMessageSet, 23, Severity::Error, "An output data set could not be written: %s");
    // Programming statements: compiling.
    add(kHostMessageSet, 60, Severity::Error, "Syntax error in the programming statements at line %d, column %d: %s.");
    add(kHostMessageSet, 61, Severity::Error,
        "The statement at line %d is not supported in programming statements: %s.");
    add(kHostMessageSet, 62, Severity::Note, "Variable %s is uninitialized.");
    add(kHostMessageSet, 63, Severity::Note, "Character values have been converted to numeric values at line %d, column %d.");
    add(kHostMessageSet, 64, Severity::Note, "Numeric values have been converted to character values at line %d, column %d.");
    // Programming statements: run-time errors.
    add(kHostMessageSet, 65, Severity::Error, "Array subscript out of range at line %d, column %d.");
    add(kHostMessageSet, 66, Severity::Error,
        "Invalid DO loop control information (a missing TO or BY value, or BY 0) at line %d, column %d.");
    add(kHostMessageSet, 67, Severity::Error,
        "No WHEN clause matched and the SELECT group at line %d, column %d has no OTHERWISE.");
    add(kHostMessageSet, 68, Severity::Error,
        "A run of the programming statements reached its loop limit at line %d, column %d.");
    add(kHostMessageSet, 75, Severity::Error, "A run of the programming statements failed with status %d.");
    // Programming statements: run-time notes, one per kind and place.
    add(kHostMessageSet, 70, Severity::Note,
        "Missing values were generated as a result of performing an operation on missing values: %lld times at line "
        "%d, column %d.");
    add(kHostMessageSet, 71, Severity::Note, "Division by zero detected: %lld times at line %d, column %d.");
    add(kHostMessageSet, 72, Severity::Note, "Invalid argument to function %s: %lld times at line %d, column %d.");
    add(kHostMessageSet, 73, Severity::Note,
        "Mathematical operations could not be performed: %lld times at line %d, column %d; the results were set to "
        "missing values.");
    add(kHostMessageSet, 74, Severity::Note, "Invalid numeric data: %lld times at line %d, column %d.");

    // Messages of the procedure (set 405) used by the statement phase.
    add(405, 105, Severity::Error, "No MODEL statement was found; the procedure needs one.");
    add(405, 113, Severity::Error, "Variable %.*s in the CLASS statement was not found.");
    add(405, 861, Severity::Error,
        "The programming statements assign %.*s; a variable named %.*s cannot be computed by programming "
        "statements.");
    add(405, 390, Severity::Error, "The CLASS statement must come before the MODEL statement.");
    add(405, 391, Severity::Error, "The %s statement must come after the MODEL statement.");
    add(405, 864, Severity::Error, "The EFFECTPLOT statement is not supported by the TAVRO procedure.");

    // Kernel-catalogue messages of the random-number library.
    const auto rng = [this](std::uint32_t id, const char* text) {
        add(kJournalMessageSet, journal_message_number(id), Severity::Note, text);
    };
    rng(0x8c7fe80au, "The random-number stream has not been initialised.");
    rng(0x8c7fe80bu, "The random-number method name was not recognised; MTHYBRID is used.");
    rng(0x8c7fe80cu, "The RDRAND method was requested, but the processor has no RDRAND instruction; MTHYBRID is used.");
    rng(0x8c7fe80du, "A seed was given to a random-number method that takes none.");
    rng(0x8c7fe80fu, "A key was given to a random-number method that takes none.");
    rng(0x8c7fe810u, "A random-number key is out of range.");
    rng(0x8c7fe817u, "The %s random-number method takes no seed; the seed %.17g is ignored.");
    rng(0x8c7fe818u, "Seeds may not exceed %llu: the %s random-number method uses the integer seed %llu (0x%llx) "
                     "in place of the seed %.17g.");
    rng(0x8c7fe819u, "A folded seed must lie between 1 and %.17g; the seed %.17g was folded to %.17g.");
    rng(0x8c7fe81au, "The %s random-number method takes no key; the key %.17g is ignored.");
    rng(0x8c7fe81bu, "A key must be a whole number from 0 to %llu; the %s random-number method cannot use the key %.17g.");
    rng(0x8c7fe81cu, "The key %llu exceeds the largest key %llu of the %s random-number method.");
    rng(0x8c7fe828u, "Random numbers are drawn with the %s method.");
    rng(0x8c7fe829u, "Random numbers are drawn with the %s method and the seed %llu (0x%llx).");
    rng(0x8c7fe82au, "Random numbers are drawn with the %s method, the seed %llu (0x%llx) and the key %llu (0x%llx).");
    rng(0x8c7fe851u, "Random-number engine: %s.");
    rng(0x8c7fe852u, "The %s random-number engine keeps %lld bytes of state.");
    rng(0x8c7fe85bu, "The binomial probability of no success underflows for n=%lld and p=%.17g; a missing value is "
                     "returned.");
    rng(0x8c7fe85fu, "A random-number engine state yielded no usable value; the engine was given a fresh state.");
    rng(0x8c7fe8c8u, "The value '%.*s' of the setting %.*s is not a whole number between %.17g and %.17g; the default "
                     "is used.");
    rng(0x8c7fe8c9u, "The value '%.*s' of the setting %.*s is not a known keyword; the default is used.");
    rng(0x8c7fe8cau, "The limit %.*s has been reached; no further messages of this kind are shown.");

    // Labels (set 0).
    add(0, 1, Severity::Plain, "The TAVRO Procedure");
}

void MessageCatalogue::add(int set, int number, Severity severity, const char* text) {
    entries_[{set, number}] = CatalogueEntry{severity, text};
}

const CatalogueEntry* MessageCatalogue::find(int set, int number) const {
    auto it = entries_.find({set, number});
    return it == entries_.end() ? nullptr : &it->second;
}

std::string MessageCatalogue::format(int set, int number, const MsgArg* args, int count, Severity* severity) const {
    if (const CatalogueEntry* e = find(set, number)) {
        if (severity != nullptr) *severity = e->severity;
        return format_message(e->text, args, count);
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

bool Log::openFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::lock_guard lock(mutex_);
    if (ownsFile_ && file_ != nullptr) std::fclose(file_);
    file_ = f;
    ownsFile_ = true;
    return true;
}

void Log::write(Severity severity, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (severity > worst_) worst_ = severity;
    std::string line = prefix(severity);
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    if (capturing_) captured_ += line;
}

std::string status_text(std::uint32_t status) {
    switch (status) {
    case kStatusNoMethod: return "The object has no method for the requested key.";
    case kStatusBenignOutput: return "The output object was not produced because output is suppressed.";
    case kStatusNoTask: return "No kernel task is available for the wait.";
    default: break;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "Status 0x%08X (facility %d, number %d).", status, status_facility(status),
                  status_number(status));
    return buf;
}

}  // namespace tavro::platform
