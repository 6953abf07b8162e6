#include "host/message_sets.h"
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
#include "platform/program_compiler/compiler_messages.h"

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

// CLASS levels and codings (set 172) and the failures of the level workers
// (set 174).
void MessageCatalogue::add_level_messages() {
    constexpr int kLevels = 172;
    constexpr int kEffects = 174;
    add(kLevels, 14, Severity::Warning,
        "Formatted values of the CLASS variable %.*s are cut to %d characters; values that agree in those "
        "characters share a level.");
    add(kLevels, 394, Severity::Error, "The reference level given for the CLASS variable %.*s is not one of its levels.");
    add(kLevels, 405, Severity::Error, "A coding matrix of a CLASS variable would be too large to hold in memory.");
    add(kLevels, 398, Severity::Note, "The CLASS variable %.*s has only one level, %.*s.");
    add(kEffects, 66, Severity::Warning, "A worker thread reading CLASS levels ended in error.");
    const char* const faults[] = {
        "A level worker stopped on an integer division by zero.",
        "A level worker stopped on an integer overflow.",
        "A level worker stopped on a floating-point division by zero.",
        "A level worker stopped on a floating-point overflow.",
        "A level worker stopped on a floating-point underflow.",
        "A level worker stopped on an inexact floating-point result.",
        "A level worker stopped on an invalid floating-point operation.",
        "A level worker stopped on a floating-point subscript out of range.",
        "A level worker stopped on a floating-point fault."};
    for (int k = 0; k < 9; ++k) add(kEffects, 43 + k, Severity::Warning, faults[k]);
    add(kEffects, 52, Severity::Warning, "A level worker stopped on a stack fault.");
    add(kEffects, 53, Severity::Warning, "A level worker stopped on a denormal operand.");
    add(kEffects, 54, Severity::Warning, "A level worker stopped on a floating-point stack check.");
    add(kEffects, 55, Severity::Warning,
        "A level worker stopped unexpectedly.");
    add(kEffects, 56, Severity::Warning,
        "A level worker ran out of memory.");
}

MessageCatalogue::MessageCatalogue() {
    // The host's own messages.
    add(kHostMessageSet, 1, Severity::Error, "Out of memory: a request for %lld bytes could not be met.");
    add(kHostMessageSet, 2, Severity::Error, "Procedure %s not found.");
    add(kHostMessageSet, 3, Severity::Error, "Line %d: the statement is not valid or it is used out of proper order: %s.");
    add(kHostMessageSet, 4, Severity::Note, "The %s procedure ended with return code %d.");
    add(kHostMessageSet, 5, Severity::Error, "The %s procedure stopped with return code %d.");
    add(kHostMessageSet, 6, Severity::Error, "%s.");
    add(kHostMessageSet, 7, Severity::Error, "The value %s is not valid for option %s.");
    add(kHostMessageSet, 8, Severity::Error, "The procedure module could not be loaded: %s");
    add(kHostMessageSet, 9, Severity::Warning, "The step ended without a RUN statement at the end of the program.");
    add(kHostMessageSet, 10, Severity::Error, "The program was not run: %s.");
    add(kHostMessageSet, 11, Severity::Warning, "The registry file %s could not be read: %s");
    add(kHostMessageSet, 12, Severity::Note, "%lld more error messages of the step were not shown.");
    add(kHostMessageSet, kMsgScratchSpace, Severity::Error,
        "No space is left in the temporary directory %s for a utility file of %lld bytes: free space there, or set "
        "TMPDIR to a folder with room.");
    add(kHostMessageSet, kMsgScratchFileSize, Severity::Error,
        "A utility file in the temporary directory %s cannot grow to %lld bytes: that passes the file-size limit "
        "(ulimit -f).");
    add(kHostMessageSet, kMsgScratchWrite, Severity::Error,
        "A utility file of %lld bytes could not be written in the temporary directory %s: %s.");
    add(kHostMessageSet, kMsgScratchRead, Severity::Error,
        "A utility file could not be read back from the temporary directory %s: %s.");
    add(kHostMessageSet, kMsgSortMemory, Severity::Error,
        "Out of memory: the sort could not get %lld bytes for its rows.");
    add(kHostMessageSet, kMsgStepOutOfMemory, Severity::Error,
        "Out of memory: the step needed more memory than the system, or its limit (ulimit -v), allows.");
    add(kHostMessageSet, kMsgBlasThreadsLimited, Severity::Note,
        "The BLAS runs on %d threads rather than %d: the memory limit (ulimit -v) leaves room for no more.");
    add(kHostMessageSet, 30, Severity::Error, "Line %d, column %d: %s.");
    // Variable-list operators.
    add(kHostMessageSet, 40, Severity::Error, "The numbered range %s-%s is not valid: its ends need one stem and ascending numbers.");
    add(kHostMessageSet, 41, Severity::Error, "An end of the variable range %s to %s is not a variable of the data set.");
    add(kHostMessageSet, 42, Severity::Error, "The variable range %s to %s runs backwards through the data set.");
    add(kHostMessageSet, 43, Severity::Error, "The variable list names no variables.");
    add(kHostMessageSet, 44, Severity::Error, "The variable list needs an input data set, and there is none.");
    add(kHostMessageSet, 45, Severity::Error, "A variable of the numbered range %s-%s is not in the data set.");
    add(kHostMessageSet, 20, Severity::Error,
        "Data set %s is not sorted by the BY variables: observation %lld is out of order.");
    add(kHostMessageSet, 21, Severity::Error, "An observation of data set %s could not be read (status %d).");
    add(kHostMessageSet, 22, Severity::Error, "An observation of data set %s could not be written (status %d).");
    add(kHostMessageSet, 23, Severity::Error, "An output data set could not be written: %s");
    // Programming statements: compiling.
    add(kHostMessageSet, program_compiler::kMsgSyntax, Severity::Error,
        "Syntax error in the programming statements at line %d, column %d: %s.");
    add(kHostMessageSet, program_compiler::kMsgRefused, Severity::Error,
        "The statement at line %d is not supported in programming statements: %s.");
    add(kHostMessageSet, program_compiler::kMsgUninitialized, Severity::Note,
        "Variable %s is uninitialized.");
    add(kHostMessageSet, program_compiler::kMsgCharToNum, Severity::Note,
        "Character values have been converted to numeric values at line %d, column %d.");
    add(kHostMessageSet, program_compiler::kMsgNumToChar, Severity::Note,
        "Numeric values have been converted to character values at line %d, column %d.");
    // Programming statements: run-time errors.
    add(kHostMessageSet, 65, Severity::Error, "Array subscript out of range at line %d, column %d.");
    add(kHostMessageSet, 66, Severity::Error,
        "Invalid DO loop control information (a missing TO or BY value, or BY 0) at line %d, column %d.");
    add(kHostMessageSet, 67, Severity::Error,
        "No WHEN clause matched and the SELECT group at line %d, column %d has no OTHERWISE.");
    add(kHostMessageSet, 68, Severity::Error,
        "A run of the programming statements reached its loop limit at line %d, column %d (statement: %s); the step "
        "stops.");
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

    // Messages of the procedure used by the statement phase.
    add(kProcMessageSet, 80, Severity::Error, "A WEIGHT statement cannot be used with TIES=%s.");
    add(kProcMessageSet, 101, Severity::Error, "No input data set is available: give DATA= in the PROC statement.");
    add(kProcMessageSet, 102, Severity::Warning, "The variable %s in data set %.*s may be a special variable of an estimates data set.");
    add(kProcMessageSet, 105, Severity::Error, "No MODEL statement was found; the procedure needs one.");
    add(kProcMessageSet, 113, Severity::Error, "Variable %.*s in the CLASS statement was not found.");
    add(kProcMessageSet, 861, Severity::Error,
        "The programming statements assign %.*s; a variable named %.*s cannot be computed by programming "
        "statements.");
    add(kProcMessageSet, 119, Severity::Warning, "%d %.*s statements were found; only the first is used.");
    add(kProcMessageSet, 131, Severity::Warning, "COVOUT has no effect without OUTEST=.");
    add(kProcMessageSet, 195, Severity::Warning, "The %s statement is ignored in a Bayesian analysis.");
    add(kProcMessageSet, 239, Severity::Error, "NMC= must be at least 1.");
    add(kProcMessageSet, 240, Severity::Error, "THIN= must be at least 1, not %d.");
    add(kProcMessageSet, 250, Severity::Error, "The ALPHA= values of the posterior summaries must lie strictly between 0 and 1.");
    add(kProcMessageSet, 411, Severity::Error, "The PERCENT= values must lie from 0 to 100.");
    add(kProcMessageSet, 789, Severity::Error, "SAMPLING=ARMS cannot be used with a RANDOM statement.");
    add(kProcMessageSet, 881, Severity::Error, "SAMPLING=ARMS cannot be used with a spline baseline.");
    add(kProcMessageSet, 556, Severity::Note, "ABSCISSA= needs at least three values; the values are not used.");
    add(kProcMessageSet, 549, Severity::Error, "The ABSCISSA= values must not decrease.");
    add(kProcMessageSet, 550, Severity::Error, "The ABSCISSA= values must lie from -5 to 5.");
    add(kProcMessageSet, 190, Severity::Error, "The relative variance of a normal prior must be positive, not %g.");
    add(kProcMessageSet, 199, Severity::Error, "The variance of a normal prior must be positive, not %g.");
    add(kProcMessageSet, 730, Severity::Error, "The Zellner g-prior cannot be used with SAMPLING=RWM.");
    add(kProcMessageSet, 741, Severity::Error, "G= of the Zellner g-prior must be positive, not %g.");
    add(kProcMessageSet, 337, Severity::Error, "RELSHAPE= must be positive, not %g.");
    add(kProcMessageSet, 338, Severity::Error, "SHAPE= must be positive, not %g.");
    add(kProcMessageSet, 339, Severity::Error, "ISCALE= must be positive, not %g.");
    add(kProcMessageSet, 385, Severity::Note, "DIAGNOSTICS=NONE overrides the other diagnostics requested.");
    add(kProcMessageSet, 387, Severity::Note, "STATISTICS=NONE overrides the other summaries requested.");
    add(kProcMessageSet, 401, Severity::Error, "Autocorrelation lags must not be negative, not %g.");
    add(kProcMessageSet, 799, Severity::Note, "The Gelman-Rubin diagnostic is not available with a RANDOM statement.");
    add(kProcMessageSet, 544, Severity::Error, "NCHAIN= must be at least 2, not %d.");
    add(kProcMessageSet, 489, Severity::Error, "ALPHA= of the Gelman-Rubin diagnostic must lie strictly between 0 and 1.");
    add(kProcMessageSet, 541, Severity::Error, "FRACTION1= of the Geweke diagnostic must lie strictly between 0 and 1, not %g.");
    add(kProcMessageSet, 542, Severity::Error, "FRACTION2= of the Geweke diagnostic must lie strictly between 0 and 1, not %g.");
    add(kProcMessageSet, 543, Severity::Error, "FRACTION1= (%g) must be smaller than FRACTION2= (%g).");
    add(kProcMessageSet, 545, Severity::Error, "QUANTILE= of the Raftery-Lewis diagnostic must lie strictly between 0 and 1, not %g.");
    add(kProcMessageSet, 546, Severity::Error, "ACCURACY= of the Raftery-Lewis diagnostic must be positive, not %g.");
    add(kProcMessageSet, 547, Severity::Error, "PROBABILITY= of the Raftery-Lewis diagnostic must lie strictly between 0 and 1, not %g.");
    add(kProcMessageSet, 548, Severity::Error, "EPSILON= of the Raftery-Lewis diagnostic must lie strictly between 0 and 1, not %g.");
    add(kProcMessageSet, 318, Severity::Error, "SALPHA= of the Heidelberger-Welch diagnostic must lie strictly between 0 and 1, not %g.");
    add(kProcMessageSet, 319, Severity::Error, "HALPHA= of the Heidelberger-Welch diagnostic must lie strictly between 0 and 1, not %g.");
    add(kProcMessageSet, 288, Severity::Error, "EPSILON= of the Heidelberger-Welch diagnostic must be positive, not %g.");
    add(kProcMessageSet, 882, Severity::Error, "PIECEWISE and SPLINE cannot be used together.");
    add(kProcMessageSet, 790, Severity::Error, "PIECEWISE cannot be used with a RANDOM statement.");
    add(kProcMessageSet, 883, Severity::Error, "SPLINE cannot be used with a RANDOM statement.");
    add(kProcMessageSet, 238, Severity::Error, "PIECEWISE=HAZARD and PIECEWISE=LOGHAZARD cannot be used together.");
    add(kProcMessageSet, 200, Severity::Error, "INTERVALS= values must not be negative.");
    add(kProcMessageSet, 237, Severity::Note, "N= is ignored because INTERVALS= is given.");
    add(kProcMessageSet, 26, Severity::Note, "The %.*s option does not apply to SELECTION=%.*s and is ignored.");
    add(kProcMessageSet, 28, Severity::Note, "NOFIT: the model is not fitted.");
    add(kProcMessageSet, 37, Severity::Note, "ALPHA= above 0.9999 is set to 0.9999.");
    add(kProcMessageSet, 38, Severity::Note, "ALPHA= below 0.0001 is set to 0.0001.");
    add(kProcMessageSet, 39, Severity::Note, "ALPHA= in the MODEL statement has no effect without RISKLIMITS.");
    add(kProcMessageSet, 40, Severity::Warning, "The %.*s data set is not written with SELECTION=SCORE.");
    add(kProcMessageSet, 63, Severity::Warning, "TEST statements are ignored with SELECTION=SCORE.");
    add(kProcMessageSet, 170, Severity::Error, "The %s option of the %s statement cannot be used under EVENTCODE=.");
    add(kProcMessageSet, 191, Severity::Note, "Frequencies are used without truncation (NOTRUNCATE).");
    add(kProcMessageSet, 287, Severity::Error,
        "TIES=%s cannot count an event frequency of %.17g, which exceeds 2**53; the BY group is not analyzed.");
    add(kProcMessageSet, 192, Severity::Warning, "NOTRUNCATE is not available with TIES=%.*s and is ignored.");
    add(kProcMessageSet, 344, Severity::Note, "SEQUENTIAL is ignored with HIERARCHY=%s.");
    add(kProcMessageSet, 426, Severity::Note, "START= exceeds the number of effects (%d); it is set to %d and all effects start in the model.");
    add(kProcMessageSet, 422, Severity::Error, "The first %d effects (INCLUDE=) contain effects that are only candidates for entry, which the HIERARCHY= rule does not allow.");
    add(kProcMessageSet, 424, Severity::Error, "The first %d effects (START=) contain effects that are only candidates for entry, which the HIERARCHY= rule does not allow.");
    add(kProcMessageSet, 427, Severity::Note, "INCLUDE= exceeds the number of effects (%d); it is set to %d and all effects are included.");
    add(kProcMessageSet, 412, Severity::Error, "The attributes of the INEST= data set cannot be read.");
    add(kProcMessageSet, 413, Severity::Error, "The INEST= data set lacks some of the BY variables of the input data set.");
    add(kProcMessageSet, 414, Severity::Error, "The INEST= data set has no observations.");
    add(kProcMessageSet, 415, Severity::Error, "The INEST= data set has none of the BY variables of the input data set.");
    add(kProcMessageSet, 416, Severity::Error, "The INEST= data set has no variable %.*s for the parameter of that name.");
    add(kProcMessageSet, 431, Severity::Note, "TYPE1 is ignored with a model-selection method.");
    add(kProcMessageSet, 553, Severity::Error, "PLCONV=%g in the MODEL statement is out of range: it must be above 0.");
    add(kProcMessageSet, 554, Severity::Note, "PLCONV= has no effect without profile-likelihood limits (RISKLIMITS=PL).");
    add(kProcMessageSet, 557, Severity::Error, "FIRTH needs at least one model parameter.");
    add(kProcMessageSet, 558, Severity::Error, "FIRTH is available only with TIES=BRESLOW (TIES code %d was given).");
    add(kProcMessageSet, 560, Severity::Error, "FIRTH cannot be used with a model-selection method.");
    add(kProcMessageSet, 705, Severity::Error, "FIRTH cannot be used with COVS.");
    add(kProcMessageSet, 754, Severity::Warning, "TYPE3(ALL) gives only Wald tests with a RANDOM statement.");
    add(kProcMessageSet, 760, Severity::Warning, "Profile-likelihood limits are not available with a RANDOM statement.");
    add(kProcMessageSet, 840, Severity::Warning, "TYPE3(ALL) gives only Wald tests under EVENTCODE=.");
    add(kProcMessageSet, 855, Severity::Warning, "Likelihood-ratio and score Type 3 tests are not available with COVS.");
    add(kProcMessageSet, 856, Severity::Warning, "Likelihood-ratio Type 3 tests are not available with COVS.");
    add(kProcMessageSet, 857, Severity::Warning, "Score Type 3 tests are not available with COVS.");
    add(kProcMessageSet, 366, Severity::Error, "UNITS= values of a HAZARDRATIO statement must be positive.");
    add(kProcMessageSet, 189, Severity::Note, "The ASSESS statement is ignored under PROC NOPRINT.");
    add(kProcMessageSet, 173, Severity::Error, "The ASSESS statement needs VAR= or PH.");
    add(kProcMessageSet, 815, Severity::Error, "SEED= must be at most %lld.");
    add(kProcMessageSet, 394, Severity::Warning, "ALPHA= of CONTRAST %s is above 0.9999; 0.9999 is used.");
    add(kProcMessageSet, 396, Severity::Warning, "ALPHA= of CONTRAST %s is below 0.0001; 0.0001 is used.");
    add(kProcMessageSet, 753, Severity::Warning, "TEST(ALL) of a CONTRAST statement gives only the Wald test with a RANDOM statement.");
    add(kProcMessageSet, 818, Severity::Warning, "TEST(ALL) of a CONTRAST statement gives only the Wald test under EVENTCODE=.");
    add(kProcMessageSet, 403, Severity::Error, "PLOTS=MCF cannot be requested together with PLOTS=SURVIVAL.");
    add(kProcMessageSet, 405, Severity::Error, "The lower bound of TIMERANGE= must be smaller than its upper bound.");
    add(kProcMessageSet, 439, Severity::Error, "PLOTS(%s) is available only in a Bayesian analysis.");
    add(kProcMessageSet, 520, Severity::Note, "Graphics are turned off; the PLOTS= requests are ignored.");
    add(kProcMessageSet, 568, Severity::Note, "PLOTS= is ignored because NOPRINT is given.");
    add(kProcMessageSet, 634, Severity::Error, "PLOTS=MCF requires COVS(AGGREGATE) in the PROC statement.");
    add(kProcMessageSet, 684, Severity::Warning, "The %s option is ignored in a Bayesian analysis.");
    add(kProcMessageSet, 720, Severity::Error, "The TRUNCATE= length must be at most %d.");
    add(kProcMessageSet, 721, Severity::Error, "A parenthesised list of STRATA cut points holds no numbers.");
    add(kProcMessageSet, 742, Severity::Warning, "The %s option in the %s statement is ignored with a RANDOM statement.");
    add(kProcMessageSet, 743, Severity::Warning, "The %s statement is ignored under EVENTCODE=.");
    add(kProcMessageSet, 744, Severity::Warning, "The %s statement is ignored with a RANDOM statement.");
    add(kProcMessageSet, 781, Severity::Warning, "PLOTS=%s is not available with BASELINE DIRADJ; the request is dropped.");
    add(kProcMessageSet, 784, Severity::Error, "PLOTS(OVERLAY=BYROW) cannot be used with BASELINE DIRADJ.");
    add(kProcMessageSet, 991, Severity::Error, "The input data set cannot be read.");
    add(kProcMessageSet, 992, Severity::Error, "The formats of the STRATA variables could not be attached.");
    add(kProcMessageSet, 993, Severity::Error, "Variable %.*s in the MODEL statement was not found in the input data set.");
    add(kProcMessageSet, 994, Severity::Error, "The data-access routines of the model could not be registered.");
    add(kProcMessageSet, 970, Severity::Error,
        "MODEL INITIAL= gives %d values, but the model has %d parameters: give one start value for each "
        "parameter, in the order of the parameter estimates.");
    add(kProcMessageSet, 971, Severity::Warning, "MODEL INITIAL= is ignored: the INEST= data set gives the start values.");
    add(kProcMessageSet, 972, Severity::Error,
        "Line %d: the programming statement assigns %.*s, the %s variable of the MODEL statement's response. The "
        "response is read from the input data set, and in the programming statements the failure time is the time "
        "at which the covariates are evaluated: compute the response in the data set instead.");
    add(kProcMessageSet, 1101, Severity::Note, "The above message was for the BY group %s.");
    add(kProcMessageSet, 25, Severity::Error, "The OFFSET= variable %.*s cannot also be an explanatory variable of the model.");
    add(kProcMessageSet, 27, Severity::Warning, "The censoring variable %.*s is also an explanatory variable of the model.");
    add(kProcMessageSet, 111, Severity::Warning, "ENTRYTIME= is ignored with the (start, stop) form of the response.");
    add(kProcMessageSet, 116, Severity::Note, "The model contains no explanatory effects.");
    add(kProcMessageSet, 435, Severity::Note, "The MISSING option is ignored for CLASS variables with PARAM=POLY or PARAM=ORTHPOLY.");
    add(kProcMessageSet, 853, Severity::Error, "The EVENTCODE= value is also one of the censoring values.");
    add(kProcMessageSet, 854, Severity::Note, "Effects that cross a CLASS variable are tested jointly; see the note above the Joint Tests table.");
    add(kProcMessageSet, 759, Severity::Warning, "The %s option is ignored with a RANDOM statement.");
    add(kProcMessageSet, 761, Severity::Note, "ITPRINT shows no iteration history with a RANDOM statement.");
    add(kProcMessageSet, 794, Severity::Error, "The DIRADJ GROUP= variable is not a CLASS variable of any model effect.");
    add(kProcMessageSet, 745, Severity::Note, "INITIALVARIANCE= is below 0.0001; 0.0001 is used.");
    add(kProcMessageSet, 746, Severity::Error, "The RANDOM statement takes one random effect variable.");
    add(kProcMessageSet, 747, Severity::Error, "The random effect of the RANDOM statement must be one CLASS variable.");
    add(kProcMessageSet, 748, Severity::Error,
        "The random effect variable %.*s is also used by a model effect; it cannot be both.");
    add(kProcMessageSet, 750, Severity::Error,
        "The random effect variable %.*s has only one level; a shared frailty needs two or more clusters.");
    add(kProcMessageSet, 343, Severity::Warning, "The ASSESS statement needs a model with effects and is ignored.");
    add(kProcMessageSet, 368, Severity::Warning, "The ASSESS statement is ignored with FREQ NOTRUNCATE.");
    add(kProcMessageSet, 369, Severity::Warning, "The ASSESS statement is ignored with a WEIGHT statement.");
    add(kProcMessageSet, 196, Severity::Warning, "The ASSESS statement is ignored with time-dependent covariates.");
    add(kProcMessageSet, 197, Severity::Warning, "The ASSESS statement is ignored with counting-process input.");
    add(kProcMessageSet, 198, Severity::Warning, "The ASSESS statement is ignored with an entry time.");
    add(kProcMessageSet, 990, Severity::Error, "%s=%g in the %s statement is out of range: it must be %s.");
    add(kProcMessageSet, 99, Severity::Error, "The utility file of the OUTPUT statistics could not be opened.");
    add(kProcMessageSet, 158, Severity::Note, "The COVARIATES= data set lacks the BY variables; the BY values come from the input data.");
    add(kProcMessageSet, 566, Severity::Error, "OVERLAY=BYGROUP needs a GROUP= variable or a variable _GROUP_ in the COVARIATES= data set.");
    add(kProcMessageSet, 567, Severity::Error, "The plot-grouping variable must be numeric.");
    add(kProcMessageSet, 708, Severity::Error, "The GROUP= variable was not found in the COVARIATES= data set.");
    add(kProcMessageSet, 709, Severity::Error, "The ID= variable was not found in the COVARIATES= data set.");
    add(kProcMessageSet, 723, Severity::Warning, "ORDER=SORTED is not supported; ORDER=DATA is used.");
    add(kProcMessageSet, 780, Severity::Warning, "OUTDIFF= needs an OUT= data set in the BASELINE statement and is ignored.");
    add(kProcMessageSet, 783, Severity::Error, "OUTDIFF= needs a GROUP= variable or a STRATA statement.");
    add(kProcMessageSet, 788, Severity::Error, "The DIRADJ group variable was not found in the input data set.");
    add(kProcMessageSet, 795, Severity::Error, "The DIRADJ group variable must be a CLASS variable.");
    add(kProcMessageSet, 796, Severity::Note, "METHOD=%s is not available in a Bayesian analysis; METHOD=BRESLOW is used.");
    add(kProcMessageSet, 797, Severity::Note, "METHOD=PL is not available with DIRADJ; METHOD=BRESLOW is used.");
    add(kProcMessageSet, 839, Severity::Note, "METHOD=FLEMING is not available with FREQ NOTRUNCATE in the %s statement; METHOD=BRESLOW is used.");
    add(kProcMessageSet, 159, Severity::Note, "With FREQ NOTRUNCATE the %s of the %s statement use the Breslow estimator.");
    add(kProcMessageSet, 166, Severity::Warning,
        "Product-limit estimates are not available with a WEIGHT statement; the %s of the %s statement use the Breslow estimator.");
    add(kProcMessageSet, 297, Severity::Note,
        "Product-limit estimates are not available for counting-process input; the %s of the %s statement use the Breslow estimator.");
    add(kProcMessageSet, 298, Severity::Note, "The %s of the %s statement are computed for counting-process input.");
    add(kProcMessageSet, 399, Severity::Error, "The %s= option is not available in a Bayesian analysis.");
    add(kProcMessageSet, 782, Severity::Note, "The statistics %.*s are computed for the covariate sets, not for the direct adjusted survival.");
    add(kProcMessageSet, 793, Severity::Warning, "DIRADJ is ignored in a Bayesian analysis.");
    add(kProcMessageSet, 816, Severity::Warning, "The %s option in the %s statement is ignored under EVENTCODE=.");
    add(kProcMessageSet, 817, Severity::Error, "The %s statement cannot be used under EVENTCODE=.");
    add(kProcMessageSet, 837, Severity::Warning, "ZPH with the RANK transform cannot be used with a WEIGHT statement; ZPH is ignored.");
    add(kProcMessageSet, 838, Severity::Warning, "ZPH with the RANK transform cannot be used with FREQ / NOTRUNCATE; ZPH is ignored.");
    add(kProcMessageSet, 841, Severity::Note, "COVS without AGGREGATE under EVENTCODE= uses the observations as clusters.");
    add(kProcMessageSet, 845, Severity::Error, "PLOTS=%s is not available under EVENTCODE=.");
    add(kProcMessageSet, 846, Severity::Error, "PLOTS=CIF requires EVENTCODE= in the MODEL statement.");
    add(kProcMessageSet, 390, Severity::Error, "The CLASS statement must come before the MODEL statement.");
    add(kProcMessageSet, 391, Severity::Error, "The %s statement must come after the MODEL statement.");
    add(kProcMessageSet, 864, Severity::Error, "The EFFECTPLOT statement is not supported by the TAVRO procedure.");

    add_level_messages();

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

    // Notes and warnings of the MCMC engine (set 943).
    const auto mcmc = [this](int number, Severity severity, const char* text) { add(943, number, severity, text); };
    mcmc(5110, Severity::Note, "%s: %lld missing draws were dropped; the summaries use the remaining %lld.");
    mcmc(5111, Severity::Warning, "%s: every draw is missing; no summary is computed.");
    mcmc(5112, Severity::Warning, "The updated proposal covariance is not positive definite; the previous one is kept.");
    mcmc(5113, Severity::Note, "Sampling begins.");
    mcmc(5114, Severity::Warning, "The covariance of the posterior mode is not positive definite; a ridge is added.");
    mcmc(5115, Severity::Warning, "No ridge makes the covariance of the posterior mode positive definite; the identity is used.");
    mcmc(5116, Severity::Error, "The log density cannot be evaluated at the starting point.");
    mcmc(5117, Severity::Error, "The target acceptance rate must lie between %g and %g.");
    mcmc(5119, Severity::Error, "No starting point was given to the sampler.");
    mcmc(5120, Severity::Note, "The sampler (%lld) finished at %02lld:%02lld:%02lld.");
    mcmc(5915, Severity::Warning,
         "The autocorrelations up to lag %lld of %s do not fall below the cut-off; the effective sample size may be "
         "overstated.");
    mcmc(5930, Severity::Note, "%02lld:%02lld:%02lld: about %lld days, %lld hours, %lld minutes and %lld seconds remain.");
    mcmc(5931, Severity::Note, "%02lld:%02lld:%02lld: about %lld hours, %lld minutes and %lld seconds remain.");
    mcmc(5932, Severity::Note, "%02lld:%02lld:%02lld: about %lld minutes and %lld seconds remain.");
    mcmc(5933, Severity::Note, "%02lld:%02lld:%02lld: about %lld seconds remain.");
    mcmc(5950, Severity::Error, "The first Geweke fraction must lie strictly between 0 and 1 (default %g).");
    mcmc(5951, Severity::Error, "The last Geweke fraction must lie strictly between 0 and 1 (default %g).");
    mcmc(5952, Severity::Error, "The Geweke fractions %g and %g add up to 1 or more.");
    mcmc(5953, Severity::Error, "The Heidelberger-Welch stationarity level %g must lie strictly between 0 and 1.");
    mcmc(5954, Severity::Error, "The Heidelberger-Welch half-width level %g must lie strictly between 0 and 1.");
    mcmc(5955, Severity::Error, "The Heidelberger-Welch half-width tolerance %g must be positive.");
    mcmc(5957, Severity::Warning, "%s: the draws could not be sorted; the HPD intervals are missing.");
    mcmc(5958, Severity::Warning, "%s: the draws could not be sorted; the Raftery-Lewis diagnostic is missing.");
    mcmc(5959, Severity::Note,
         "The chains hold %lld draws, fewer than the %lld that the Raftery-Lewis diagnostic needs; it is not computed.");
    mcmc(5960, Severity::Warning, "%s: the F quantile of the Gelman-Rubin upper bound cannot be computed.");
    mcmc(5964, Severity::Warning, "%s: the Raftery-Lewis indicator chain never changes state; the diagnostic is missing.");
    mcmc(5965, Severity::Warning, "%s: the Geweke segments have no variance; the diagnostic is missing.");
    mcmc(5966, Severity::Warning, "%s: the spectral density at zero is 0; the Heidelberger-Welch diagnostic is missing.");
    mcmc(5967, Severity::Warning, "%s: the Gelman-Rubin diagnostic needs at least two chains.");
    mcmc(5968, Severity::Warning, "%s: the Gelman-Rubin diagnostic needs chains of more than one draw (they hold %lld).");
    mcmc(5969, Severity::Warning, "%s: all chains have the same sums; the Gelman-Rubin diagnostic is missing.");
    mcmc(5972, Severity::Note, "The spectral diagnostics need at least %lld draws; they are not computed.");
    mcmc(5974, Severity::Warning, "%s: missing values in a series; its spectral density is not computed.");
    mcmc(5976, Severity::Warning, "%s: the spectral fit of the second half of the chain failed.");
    mcmc(5977, Severity::Note, "The last %lld%% of the chain holds fewer than 8 draws; the Geweke diagnostic is missing.");
    mcmc(5978, Severity::Note, "The first %lld%% of the chain holds fewer than 8 draws; the Geweke diagnostic is missing.");
    mcmc(5981, Severity::Warning, "The spectral fit of the last %lld%% of %s failed; the Geweke diagnostic is missing.");
    mcmc(5982, Severity::Warning, "The spectral fit of the first %lld%% of %s failed; the Geweke diagnostic is missing.");
    mcmc(5983, Severity::Warning, "%s: missing values in the retained draws; the half-width is %g.");
    mcmc(5985, Severity::Warning, "%s: the spectral fit of the retained draws failed; the half-width is %g.");
    mcmc(5986, Severity::Warning, "%s: fewer than %lld retained draws; the half-width is %g.");
    mcmc(5987, Severity::Error, "Memory for the posterior summaries could not be obtained.");
    mcmc(5989, Severity::Note, "The second half of the chain holds fewer than 8 draws; the spectral diagnostics are not computed.");
    mcmc(5990, Severity::Error, "The Raftery-Lewis quantile %g must lie strictly between 0 and 1.");
    mcmc(5991, Severity::Error, "The Raftery-Lewis accuracy %g must be positive.");
    mcmc(5992, Severity::Error, "The Raftery-Lewis probability %g must lie strictly between 0 and 1.");
    mcmc(5993, Severity::Error, "The Raftery-Lewis tolerance %g must lie strictly between 0 and 1.");
    mcmc(5994, Severity::Error, "The Geweke level %g must lie strictly between 0 and 1.");

    // Labels (set 0).
    add(0, 1, Severity::Plain, "The TAVRO Procedure");
    // Column and table labels of the printed tables.
    add(0, 6, Severity::Plain, "Summary of the Number of Event and Censored Values");
    add(0, 7, Severity::Plain, "Total");
    add(0, 8, Severity::Plain, "Event");
    add(0, 9, Severity::Plain, "Simple Statistics for Explanatory Variables");
    add(0, 11, Severity::Plain, "Variable");
    add(0, 12, Severity::Plain, "N");
    add(0, 13, Severity::Plain, "Mean");
    add(0, 14, Severity::Plain, "Standard Deviation");
    add(0, 15, Severity::Plain, "Minimum");
    add(0, 16, Severity::Plain, "Maximum");
    add(0, 17, Severity::Plain, "Label");
    add(0, 18, Severity::Plain, "Stratum");
    add(0, 19, Severity::Plain, "Censored");
    add(0, 20, Severity::Plain, "Percent Censored");
    add(0, 41, Severity::Plain, "Analysis of Maximum Likelihood Estimates");
    add(0, 66, Severity::Plain, "Residual Chi-Square Test");
    add(0, 67, Severity::Plain, "Chi-Square");
    add(0, 68, Severity::Plain, "DF");
    add(0, 69, Severity::Plain, "Pr > ChiSq");
    add(0, 79, Severity::Plain, "StdErr Ratio");
    add(0, 121, Severity::Plain, "Criterion");
    add(0, 122, Severity::Plain, "Without Covariates");
    add(0, 123, Severity::Plain, "With Covariates");
    add(0, 124, Severity::Plain, "Model Fit Statistics");
    add(0, 127, Severity::Plain, "Global Score Chi-Square");
    add(0, 141, Severity::Plain, "Testing Global Null Hypothesis: BETA=0");
    add(0, 142, Severity::Plain, "Test");
    add(0, 143, Severity::Plain, "Chi-Square");
    add(0, 144, Severity::Plain, "DF");
    add(0, 145, Severity::Plain, "Pr > ChiSq");
    add(0, 165, Severity::Plain, "Average Effect for Test");
    add(0, 221, Severity::Plain, "Step");
    add(0, 225, Severity::Plain, "Number In");
    add(0, 226, Severity::Plain, "Score Chi-Square");
    add(0, 227, Severity::Plain, "Wald Chi-Square");
    add(0, 228, Severity::Plain, "Pr > ChiSq");
    add(0, 231, Severity::Plain, "Summary of Selection");
    add(0, 236, Severity::Plain, "Covariance");
    add(0, 248, Severity::Plain, "Convergence Status");
    add(0, 249, Severity::Plain, "Linear Hypotheses Testing Results");
    add(0, 251, Severity::Plain, "Label");
    add(0, 252, Severity::Plain, "Wald Chi-Square");
    add(0, 253, Severity::Plain, "DF");
    add(0, 254, Severity::Plain, "Pr > ChiSq");
    add(0, 255, Severity::Plain, "Linear Hypotheses Testing Results");
    add(0, 259, Severity::Plain, "Model Information");
    add(0, 365, Severity::Plain, "Analysis of Effects Eligible for Removal");
    add(0, 367, Severity::Plain, "Analysis of Effects Eligible for Entry");
    add(0, 406, Severity::Plain, "Type 3 Analysis of Effects");
    add(0, 429, Severity::Plain, "Type 1 Analysis");
    add(0, 445, Severity::Plain, "Number of Observations");
    add(0, 446, Severity::Plain, "Class Level Information");
    add(0, 447, Severity::Plain, "Value");
    add(0, 449, Severity::Plain, "Class Level Frequencies");
    add(0, 719, Severity::Plain, "Risk Set Information");
    add(0, 808, Severity::Plain, "Tests of Proportional Hazards (Scaled Schoenfeld Residuals)");
    add(0, 809, Severity::Plain, "Transform");
    add(0, 810, Severity::Plain, "Correlation");
    add(0, 842, Severity::Plain, "Predictive Inaccuracy D");
    add(0, 843, Severity::Plain, "Predictive Inaccuracy Dx");
    add(0, 844, Severity::Plain, "Explained Variation V");
    add(0, 848, Severity::Plain, "Type 3 Tests");
    add(0, 849, Severity::Plain, "Joint Tests");
    add(0, 854, Severity::Plain, "Under full-rank coding, an effect that crosses a CLASS variable is tested jointly with its own columns; the tests are joint tests, not Type 3 tests.");
    add(0, 850, Severity::Plain, "Summary of Failure Outcomes");
    add(0, 863, Severity::Plain, "Observation Number");
    // Texts of the procedure that printed tables show or size their columns by.
    add(kProcMessageSet, 2, Severity::Plain, "Penalization");
    add(kProcMessageSet, 3, Severity::Plain, "Offset Variable");
    add(kProcMessageSet, 30, Severity::Plain, "Data Set");
    add(kProcMessageSet, 31, Severity::Plain, "Dependent Variable");
    add(kProcMessageSet, 32, Severity::Plain, "Censoring Variable");
    add(kProcMessageSet, 33, Severity::Plain, "Censoring Value(s)");
    add(kProcMessageSet, 34, Severity::Plain, "Frequency Variable");
    add(kProcMessageSet, 35, Severity::Plain, "Weight Variable");
    add(kProcMessageSet, 36, Severity::Plain, "Ties Handling");
    add(kProcMessageSet, 55, Severity::Plain, "Entry Time Variable");
    add(kProcMessageSet, 82, Severity::Plain, "%g%% Hazard Ratio Lower Confidence Limit");
    add(kProcMessageSet, 83, Severity::Plain, "%g%% Hazard Ratio Upper Confidence Limit");
    add(kProcMessageSet, 448, Severity::Plain, "Design Variable %d");
    add(kProcMessageSet, 551, Severity::Plain, "%g%% Hazard Ratio Profile Likelihood Lower Confidence Limit");
    add(kProcMessageSet, 552, Severity::Plain, "%g%% Hazard Ratio Profile Likelihood Upper Confidence Limit");
    add(kProcMessageSet, 559, Severity::Plain, "Firth's Penalty");
    add(kProcMessageSet, 677, Severity::Plain, "Baseline Hazard");
    add(kProcMessageSet, 678, Severity::Plain, "Burn-In Size");
    add(kProcMessageSet, 679, Severity::Plain, "MC Sample Size");
    add(kProcMessageSet, 680, Severity::Plain, "Thinning");
    add(kProcMessageSet, 729, Severity::Plain, "Sampling Algorithm");
    add(kProcMessageSet, 778, Severity::Plain, "Random Effect");
    add(kProcMessageSet, 876, Severity::Plain, "Auxiliary Analysis");
    // The data summaries and the per-group model.
    add(kProcMessageSet, 10, Severity::Plain, "All Observations");
    add(kProcMessageSet, 342, Severity::Plain, "Event Status Variable");
    add(kProcMessageSet, 755, Severity::Plain, "(not listed)");
    add(kProcMessageSet, 1212, Severity::Note,
        "The design variables of the CLASS levels are not shown: %.*s has %lld levels. The PROC option PRINTALL shows "
        "them.");
    add(kProcMessageSet, 1213, Severity::Note,
        "The %lld levels of the CLASS variable %.*s are not listed. The PROC option PRINTALL lists them.");
    add(kProcMessageSet, 832, Severity::Plain, "Event of Interest");
    add(kProcMessageSet, 833, Severity::Plain, "Competing Event");
    add(kProcMessageSet, 834, Severity::Plain, "Competing Events");
    add(kProcMessageSet, 835, Severity::Plain, "Censoring Value");
    add(kProcMessageSet, 836, Severity::Plain, "Censoring Values");
    add(kProcMessageSet, 800, Severity::Warning,
        "The design columns of this BY group cannot be matched to the parameters of the step while a CLASS variable "
        "uses ORDER=DATA; the group is not fitted.");
    add(0, 29, Severity::Plain,
        "The statistics of time-dependent covariates are those of their values at each observation's own time.");
    add(0, 283, Severity::Plain, "The statistics are over the input records, not over subjects.");
    add(0, 534, Severity::Plain, "Number of Observations Read");
    add(0, 535, Severity::Plain, "Number of Observations Used");
    add(0, 536, Severity::Plain, "Sum of Frequencies Read");
    add(0, 537, Severity::Plain, "Sum of Frequencies Used");
    add(0, 776, Severity::Plain, "Class Level Information for Random Effects");
    add_constructed_effect_messages(this);
    add_detail_table_messages(this);
    add_design_messages(this);
    add_fit_messages(this);
    add_robust_messages(this);
    add_score_selection_messages(this);
    add_selection_messages(this);
    add_constructed_setup_messages(this);
    add_data_pass_messages(this);
    add_input_check_messages(this);
    addEffectParserMessages();
}

void MessageCatalogue::addEffectParserMessages() {
    constexpr int kSet = 174;
    add(kSet, 1, Severity::Error, "A nesting variable must be a CLASS variable.");
    add(kSet, 2, Severity::Error, "An effect in the %.*s statement is not an effect of the model.");
    add(kSet, 3, Severity::Error, "Only CLASS effects may be named here: an effect has continuous variables.");
    add(kSet, 4, Severity::Error, "An effect list item may hold only one variable-list operator, and an EFFECT name cannot end a variable range.");
    add(kSet, 5, Severity::Error, "The %s statement must come before the statements that name effects.");
    add(kSet, 6, Severity::Error, "Variable %.*s was not found.");
    add(kSet, 7, Severity::Error, "An end of a variable range must be a single variable.");
    add(kSet, 8, Severity::Error, "Variable %.*s is a character variable: it can only be used as a CLASS variable.");
    add(kSet, 9, Severity::Error, "A nested variable was given two different values.");
    add(kSet, 10, Severity::Warning, "An effect name is too long to be shown within the name length; it is shown as LONGNAME EFFECT.");
    add(kSet, 11, Severity::Error, "Factor %.*s must be a CLASS variable.");
    add(kSet, 12, Severity::Error, "%.*s is not a factor name of the %.*s statement.");
    add(kSet, 13, Severity::Error, "Variable %.*s in the %.*s statement was not found.");
    add(kSet, 16, Severity::Warning, "The order limit after \"@\" applies only to lists with \"|\" and is ignored.");
    add(kSet, 17, Severity::Error, "A factor range must run forward through the factor list.");
    add(kSet, 18, Severity::Error, "%.*s is not in the factor list.");
    add(kSet, 19, Severity::Error, "An effect in the %.*s statement is not an effect of the model.");
    add(kSet, 21, Severity::Error, "More than %d effects were named.");
    add(kSet, 22, Severity::Error, "The effect name %.*s is given by more than one EFFECT statement.");
    add(kSet, 30, Severity::Error, "The effect name %.*s is a variable of the input data set.");
    add(kSet, 31, Severity::Error, "%.*s cannot be a nesting variable: it is not a variable of the input data set.");
    add(kSet, 33, Severity::Error, "More than %d variables that are not in the input data set were named.");
    add(kSet, 93, Severity::Error, "A name prefix list (name:) must stand alone: not after \"*\" and not with another operator.");
    add(kSet, 94, Severity::Error, "A variable-list operator needs an input data set.");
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

void Log::write(Severity severity, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (severity > worst_) worst_ = severity;
    if (severity == Severity::Error && errorLimit_ >= 0 && errorsShown_++ >= errorLimit_) {
        ++errorsHidden_;
        return;
    }
    std::string line = prefix(severity);
    line += printable_text(text);
    line += '\n';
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
