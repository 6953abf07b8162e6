#include "platform/messages.h"

#include <cstring>
#include <utility>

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

    // Messages of the procedure (set 405) used by the statement phase.
    add(405, 80, Severity::Error, "A WEIGHT statement cannot be used with TIES=%s.");
    add(405, 101, Severity::Error, "No input data set is available: give DATA= in the PROC statement.");
    add(405, 102, Severity::Warning, "The variable %s in data set %.*s may be a special variable of an estimates data set.");
    add(405, 105, Severity::Error, "No MODEL statement was found; the procedure needs one.");
    add(405, 113, Severity::Error, "Variable %.*s in the CLASS statement was not found.");
    add(405, 861, Severity::Error,
        "The programming statements assign %.*s; a variable named %.*s cannot be computed by programming "
        "statements.");
    add(405, 119, Severity::Warning, "%d %.*s statements were found; only the first is used.");
    add(405, 131, Severity::Warning, "COVOUT has no effect without OUTEST=.");
    add(405, 195, Severity::Warning, "The %s statement is ignored in a Bayesian analysis.");
    add(405, 239, Severity::Error, "NMC= must be at least 1.");
    add(405, 240, Severity::Error, "THIN= must be at least 1, not %d.");
    add(405, 250, Severity::Error, "The ALPHA= values of the posterior summaries must lie strictly between 0 and 1.");
    add(405, 411, Severity::Error, "The PERCENT= values must lie from 0 to 100.");
    add(405, 789, Severity::Error, "SAMPLING=ARMS cannot be used with a RANDOM statement.");
    add(405, 881, Severity::Error, "SAMPLING=ARMS cannot be used with a spline baseline.");
    add(405, 556, Severity::Note, "ABSCISSA= needs at least three values; the values are not used.");
    add(405, 549, Severity::Error, "The ABSCISSA= values must not decrease.");
    add(405, 550, Severity::Error, "The ABSCISSA= values must lie from -5 to 5.");
    add(405, 190, Severity::Error, "The relative variance of a normal prior must be positive, not %g.");
    add(405, 199, Severity::Error, "The variance of a normal prior must be positive, not %g.");
    add(405, 730, Severity::Error, "The Zellner g-prior cannot be used with SAMPLING=RWM.");
    add(405, 741, Severity::Error, "G= of the Zellner g-prior must be positive, not %g.");
    add(405, 337, Severity::Error, "RELSHAPE= must be positive, not %g.");
    add(405, 338, Severity::Error, "SHAPE= must be positive, not %g.");
    add(405, 339, Severity::Error, "ISCALE= must be positive, not %g.");
    add(405, 385, Severity::Note, "DIAGNOSTICS=NONE overrides the other diagnostics requested.");
    add(405, 387, Severity::Note, "STATISTICS=NONE overrides the other summaries requested.");
    add(405, 401, Severity::Error, "Autocorrelation lags must not be negative, not %g.");
    add(405, 799, Severity::Note, "The Gelman-Rubin diagnostic is not available with a RANDOM statement.");
    add(405, 544, Severity::Error, "NCHAIN= must be at least 2, not %d.");
    add(405, 489, Severity::Error, "ALPHA= of the Gelman-Rubin diagnostic must lie strictly between 0 and 1.");
    add(405, 541, Severity::Error, "FRACTION1= of the Geweke diagnostic must lie strictly between 0 and 1, not %g.");
    add(405, 542, Severity::Error, "FRACTION2= of the Geweke diagnostic must lie strictly between 0 and 1, not %g.");
    add(405, 543, Severity::Error, "FRACTION1= (%g) must be smaller than FRACTION2= (%g).");
    add(405, 545, Severity::Error, "QUANTILE= of the Raftery-Lewis diagnostic must lie strictly between 0 and 1, not %g.");
    add(405, 546, Severity::Error, "ACCURACY= of the Raftery-Lewis diagnostic must be positive, not %g.");
    add(405, 547, Severity::Error, "PROBABILITY= of the Raftery-Lewis diagnostic must lie strictly between 0 and 1, not %g.");
    add(405, 548, Severity::Error, "EPSILON= of the Raftery-Lewis diagnostic must lie strictly between 0 and 1, not %g.");
    add(405, 318, Severity::Error, "SALPHA= of the Heidelberger-Welch diagnostic must lie strictly between 0 and 1, not %g.");
    add(405, 319, Severity::Error, "HALPHA= of the Heidelberger-Welch diagnostic must lie strictly between 0 and 1, not %g.");
    add(405, 288, Severity::Error, "EPSILON= of the Heidelberger-Welch diagnostic must be positive, not %g.");
    add(405, 882, Severity::Error, "PIECEWISE and SPLINE cannot be used together.");
    add(405, 790, Severity::Error, "PIECEWISE cannot be used with a RANDOM statement.");
    add(405, 883, Severity::Error, "SPLINE cannot be used with a RANDOM statement.");
    add(405, 238, Severity::Error, "PIECEWISE=HAZARD and PIECEWISE=LOGHAZARD cannot be used together.");
    add(405, 200, Severity::Error, "INTERVALS= values must not be negative.");
    add(405, 237, Severity::Note, "N= is ignored because INTERVALS= is given.");
    add(405, 26, Severity::Note, "The %.*s option does not apply to SELECTION=%.*s and is ignored.");
    add(405, 28, Severity::Note, "NOFIT: the model is not fitted.");
    add(405, 37, Severity::Note, "ALPHA= above 0.9999 is set to 0.9999.");
    add(405, 38, Severity::Note, "ALPHA= below 0.0001 is set to 0.0001.");
    add(405, 39, Severity::Note, "ALPHA= in the MODEL statement has no effect without RISKLIMITS.");
    add(405, 40, Severity::Warning, "The %.*s data set is not written with SELECTION=SCORE.");
    add(405, 63, Severity::Warning, "TEST statements are ignored with SELECTION=SCORE.");
    add(405, 170, Severity::Error, "The %s option of the %s statement cannot be used under EVENTCODE=.");
    add(405, 191, Severity::Note, "Frequencies are used without truncation (NOTRUNCATE).");
    add(405, 192, Severity::Warning, "NOTRUNCATE is not available with TIES=%.*s and is ignored.");
    add(405, 344, Severity::Note, "SEQUENTIAL is ignored with HIERARCHY=%s.");
    add(405, 426, Severity::Note, "START= exceeds the number of effects; all effects start in the model.");
    add(405, 427, Severity::Note, "INCLUDE= exceeds the number of effects; all effects are included.");
    add(405, 431, Severity::Note, "TYPE1 is ignored with a model-selection method.");
    add(405, 553, Severity::Error, "PLCONV= must be positive, not %g.");
    add(405, 554, Severity::Note, "PLCONV= has no effect without profile-likelihood limits (RISKLIMITS=PL).");
    add(405, 557, Severity::Error, "FIRTH needs at least one model parameter.");
    add(405, 558, Severity::Error, "FIRTH is available only with TIES=BRESLOW (TIES code %d was given).");
    add(405, 560, Severity::Error, "FIRTH cannot be used with a model-selection method.");
    add(405, 705, Severity::Error, "FIRTH cannot be used with COVS.");
    add(405, 754, Severity::Warning, "TYPE3(ALL) gives only Wald tests with a RANDOM statement.");
    add(405, 760, Severity::Warning, "Profile-likelihood limits are not available with a RANDOM statement.");
    add(405, 840, Severity::Warning, "TYPE3(ALL) gives only Wald tests under EVENTCODE=.");
    add(405, 855, Severity::Warning, "Likelihood-ratio and score Type 3 tests are not available with COVS.");
    add(405, 856, Severity::Warning, "Likelihood-ratio Type 3 tests are not available with COVS.");
    add(405, 857, Severity::Warning, "Score Type 3 tests are not available with COVS.");
    add(405, 366, Severity::Error, "UNITS= values of a HAZARDRATIO statement must be positive.");
    add(405, 189, Severity::Note, "The ASSESS statement is ignored under PROC NOPRINT.");
    add(405, 173, Severity::Error, "The ASSESS statement needs VAR= or PH.");
    add(405, 815, Severity::Error, "SEED= must be at most %lld.");
    add(405, 394, Severity::Warning, "ALPHA= of CONTRAST %s is above 0.9999; 0.9999 is used.");
    add(405, 396, Severity::Warning, "ALPHA= of CONTRAST %s is below 0.0001; 0.0001 is used.");
    add(405, 753, Severity::Warning, "TEST(ALL) of a CONTRAST statement gives only the Wald test with a RANDOM statement.");
    add(405, 818, Severity::Warning, "TEST(ALL) of a CONTRAST statement gives only the Wald test under EVENTCODE=.");
    add(405, 403, Severity::Error, "PLOTS=MCF cannot be requested together with PLOTS=SURVIVAL.");
    add(405, 405, Severity::Error, "The lower bound of TIMERANGE= must be smaller than its upper bound.");
    add(405, 439, Severity::Error, "PLOTS(%s) is available only in a Bayesian analysis.");
    add(405, 520, Severity::Note, "Graphics are turned off; the PLOTS= requests are ignored.");
    add(405, 568, Severity::Note, "PLOTS= is ignored because NOPRINT is given.");
    add(405, 634, Severity::Error, "PLOTS=MCF requires COVS(AGGREGATE) in the PROC statement.");
    add(405, 684, Severity::Warning, "The %s option is ignored in a Bayesian analysis.");
    add(405, 720, Severity::Error, "The TRUNCATE= length must be at most %d.");
    add(405, 721, Severity::Error, "A parenthesised list of STRATA cut points holds no numbers.");
    add(405, 742, Severity::Warning, "The %s option in the %s statement is ignored with a RANDOM statement.");
    add(405, 743, Severity::Warning, "The %s statement is ignored under EVENTCODE=.");
    add(405, 744, Severity::Warning, "The %s statement is ignored with a RANDOM statement.");
    add(405, 781, Severity::Warning, "PLOTS=%s is not available with BASELINE DIRADJ; the request is dropped.");
    add(405, 784, Severity::Error, "PLOTS(OVERLAY=BYROW) cannot be used with BASELINE DIRADJ.");
    add(405, 991, Severity::Error, "The input data set cannot be read.");
    add(405, 992, Severity::Error, "The formats of the STRATA variables could not be attached.");
    add(405, 993, Severity::Error, "Variable %.*s in the MODEL statement was not found in the input data set.");
    add(405, 994, Severity::Error, "The data-access routines of the model could not be registered.");
    add(405, 25, Severity::Error, "The OFFSET= variable %.*s cannot also be an explanatory variable of the model.");
    add(405, 27, Severity::Warning, "The censoring variable %.*s is also an explanatory variable of the model.");
    add(405, 111, Severity::Warning, "ENTRYTIME= is ignored with the (start, stop) form of the response.");
    add(405, 116, Severity::Note, "The model contains no explanatory effects.");
    add(405, 435, Severity::Note, "The MISSING option is ignored for CLASS variables with PARAM=POLY or PARAM=ORTHPOLY.");
    add(405, 853, Severity::Error, "The EVENTCODE= value is also one of the censoring values.");
    add(405, 759, Severity::Warning, "The %s option is ignored with a RANDOM statement.");
    add(405, 761, Severity::Note, "ITPRINT shows no iteration history with a RANDOM statement.");
    add(405, 794, Severity::Error, "The DIRADJ GROUP= variable is not a CLASS variable of any model effect.");
    add(405, 745, Severity::Note, "INITIALVARIANCE= is below 0.0001; 0.0001 is used.");
    add(405, 746, Severity::Error, "The RANDOM statement takes one random effect variable.");
    add(405, 343, Severity::Warning, "The ASSESS statement needs a model with effects and is ignored.");
    add(405, 368, Severity::Warning, "The ASSESS statement is ignored with FREQ NOTRUNCATE.");
    add(405, 369, Severity::Warning, "The ASSESS statement is ignored with a WEIGHT statement.");
    add(405, 196, Severity::Warning, "The ASSESS statement is ignored with time-dependent covariates.");
    add(405, 197, Severity::Warning, "The ASSESS statement is ignored with counting-process input.");
    add(405, 198, Severity::Warning, "The ASSESS statement is ignored with an entry time.");
    add(405, 990, Severity::Error, "%s=%g is not valid: the value must be %s.");
    add(405, 99, Severity::Error, "The utility file of the OUTPUT statistics could not be opened.");
    add(405, 158, Severity::Note, "The COVARIATES= data set lacks the BY variables; the BY values come from the input data.");
    add(405, 566, Severity::Error, "OVERLAY=BYGROUP needs a GROUP= variable or a variable _GROUP_ in the COVARIATES= data set.");
    add(405, 567, Severity::Error, "The plot-grouping variable must be numeric.");
    add(405, 708, Severity::Error, "The GROUP= variable was not found in the COVARIATES= data set.");
    add(405, 709, Severity::Error, "The ID= variable was not found in the COVARIATES= data set.");
    add(405, 723, Severity::Warning, "ORDER=SORTED is not supported; ORDER=DATA is used.");
    add(405, 780, Severity::Warning, "OUTDIFF= needs an OUT= data set in the BASELINE statement and is ignored.");
    add(405, 783, Severity::Error, "OUTDIFF= needs a GROUP= variable or a STRATA statement.");
    add(405, 788, Severity::Error, "The DIRADJ group variable was not found in the input data set.");
    add(405, 795, Severity::Error, "The DIRADJ group variable must be a CLASS variable.");
    add(405, 796, Severity::Note, "METHOD=%s is not available in a Bayesian analysis; METHOD=BRESLOW is used.");
    add(405, 797, Severity::Note, "METHOD=PL is not available with DIRADJ; METHOD=BRESLOW is used.");
    add(405, 839, Severity::Note, "METHOD=FLEMING is not available with FREQ NOTRUNCATE in the %s statement; METHOD=BRESLOW is used.");
    add(405, 159, Severity::Note, "With FREQ NOTRUNCATE the %s of the %s statement use the Breslow estimator.");
    add(405, 166, Severity::Warning,
        "Product-limit estimates are not available with a WEIGHT statement; the %s of the %s statement use the Breslow estimator.");
    add(405, 297, Severity::Note,
        "Product-limit estimates are not available for counting-process input; the %s of the %s statement use the Breslow estimator.");
    add(405, 298, Severity::Note, "The %s of the %s statement are computed for counting-process input.");
    add(405, 399, Severity::Error, "The %s= option is not available in a Bayesian analysis.");
    add(405, 782, Severity::Note, "The statistics %.*s are computed for the covariate sets, not for the direct adjusted survival.");
    add(405, 793, Severity::Warning, "DIRADJ is ignored in a Bayesian analysis.");
    add(405, 816, Severity::Warning, "The %s option in the %s statement is ignored under EVENTCODE=.");
    add(405, 817, Severity::Error, "The %s statement cannot be used under EVENTCODE=.");
    add(405, 837, Severity::Warning, "ZPH with the RANK transform cannot be used with a WEIGHT statement; ZPH is ignored.");
    add(405, 838, Severity::Warning, "ZPH with the RANK transform cannot be used with FREQ / NOTRUNCATE; ZPH is ignored.");
    add(405, 841, Severity::Note, "COVS without AGGREGATE under EVENTCODE= uses the observations as clusters.");
    add(405, 845, Severity::Error, "PLOTS=%s is not available under EVENTCODE=.");
    add(405, 846, Severity::Error, "PLOTS=CIF requires EVENTCODE= in the MODEL statement.");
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
    add(0, 850, Severity::Plain, "Summary of Failure Outcomes");
    add(0, 863, Severity::Plain, "Observation Number");
    // Texts of the procedure that printed tables show or size their columns by.
    add(405, 2, Severity::Plain, "Penalization");
    add(405, 3, Severity::Plain, "Offset Variable");
    add(405, 30, Severity::Plain, "Data Set");
    add(405, 31, Severity::Plain, "Dependent Variable");
    add(405, 32, Severity::Plain, "Censoring Variable");
    add(405, 33, Severity::Plain, "Censoring Value(s)");
    add(405, 34, Severity::Plain, "Frequency Variable");
    add(405, 35, Severity::Plain, "Weight Variable");
    add(405, 36, Severity::Plain, "Ties Handling");
    add(405, 55, Severity::Plain, "Entry Time Variable");
    add(405, 82, Severity::Plain, "%g%% Hazard Ratio Lower Confidence Limit");
    add(405, 83, Severity::Plain, "%g%% Hazard Ratio Upper Confidence Limit");
    add(405, 448, Severity::Plain, "Design Variable %d");
    add(405, 551, Severity::Plain, "%g%% Hazard Ratio Profile Likelihood Lower Confidence Limit");
    add(405, 552, Severity::Plain, "%g%% Hazard Ratio Profile Likelihood Upper Confidence Limit");
    add(405, 559, Severity::Plain, "Firth's Penalty");
    add(405, 677, Severity::Plain, "Baseline Hazard");
    add(405, 678, Severity::Plain, "Burn-In Size");
    add(405, 679, Severity::Plain, "MC Sample Size");
    add(405, 680, Severity::Plain, "Thinning");
    add(405, 729, Severity::Plain, "Sampling Algorithm");
    add(405, 778, Severity::Plain, "Random Effect");
    add(405, 876, Severity::Plain, "Auxiliary Analysis");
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
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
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
    default: break;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "Status 0x%08X (facility %d, number %d).", status, status_facility(status),
                  status_number(status));
    return buf;
}

}  // namespace tavro::platform
