// The run-time of the compiled programming statements: one pass over the
// instruction array per run. Nothing is allocated and no name is looked up;
// missing values, invalid arguments and divisions by zero give missing
// results and are counted for the notes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/missing.h"
#include "platform/program_compiler/compiled_program.h"
#include "platform/program_compiler/functions.h"

namespace tavro::platform::program_compiler {

namespace {

// compare where x or y is missing: missing values below every number, in
// missing_rank's order.
int compare_slow(double x, double y) {
    // Both flags are needed because the order differs by case: two missing values compare by rank,
    // while a single one sorts below the number whichever side it is on.
    const bool mx = is_missing(x);
    const bool my = is_missing(y);
    if (mx && my) {
        const int rx = missing_rank(x);
        const int ry = missing_rank(y);
        return rx < ry ? -1 : rx > ry ? 1 : 0;
    }
    return mx ? -1 : 1;
}

inline int compare(double x, double y) {
    // x == x fails only for a NaN, the form missing values take here, so two ordinary numbers are
    // compared without calling is_missing at all.
    if (x == x && y == y) [[likely]] return x < y ? -1 : x > y ? 1 : 0;
    return compare_slow(x, y);
}

// A missing value counts as false, like zero; any other number, negative ones included, is true.
inline bool truth(double x) { return x == x && x != 0; }

// Notes are merged by kind, site and function, so a division by zero repeated a thousand times at
// one place is one entry with count 1000. The function is -1 for notes that do not concern a
// particular function.
void count_note(CompiledProgram& p, NoteKind kind, std::int32_t site, std::int32_t function = -1) {
    for (NoteCounter& n : p.notes) {
        if (n.kind == kind && n.site == site && n.function == function) {
            ++n.count;
            return;
        }
    }
    p.notes.push_back({kind, site, function, 1});
}

// The result of an arithmetic operation that gave no finite number.
double arithmetic_failed(CompiledProgram& p, const Instruction& in, double x, double y) {
    // A missing operand takes precedence over overflow: the result was bound to be missing, so the
    // note says that a missing value was generated and not that the operation failed.
    if (is_missing(x) || is_missing(y)) {
        count_note(p, NoteKind::MissingGenerated, in.site);
    } else {
        count_note(p, NoteKind::MathOverflow, in.site);
    }
    return missing_value();
}

inline double checked(CompiledProgram& p, const Instruction& in, double r, double x, double y) {
    // Infinity minus infinity and NaN minus NaN are both NaN, so this one test catches overflow
    // and missing operands together. Add, Sub, Mul and Div rely on it and do not test their
    // operands for missing values beforehand.
    if (r - r == 0) [[likely]] return r;  // finite
    return arithmetic_failed(p, in, x, y);
}

double power(CompiledProgram& p, const Instruction& in, double x, double y) {
    // This must come before std::pow, which returns 1 for a NaN raised to 0 and for 1 raised to a
    // NaN; the missing operand would otherwise vanish from the result.
    if (is_missing(x) || is_missing(y)) return arithmetic_failed(p, in, x, y);
    // 0 ** -1 and (-4) ** 0.5 have no finite real value. (-2) ** 3 passes, because 3 equals its
    // own floor, and gives -8.
    if ((x == 0 && y < 0) || (x < 0 && y != std::floor(y))) {
        count_note(p, NoteKind::MathOverflow, in.site);
        return missing_value();
    }
    return checked(p, in, std::pow(x, y), x, y);
}

double invalid(CompiledProgram& p, const Instruction& in) {
    // The function's code goes into the note, so invalid arguments of two functions at the same
    // site are counted apart.
    count_note(p, NoteKind::InvalidArgument, in.site, in.code);
    return missing_value();
}

double function1(CompiledProgram& p, const Instruction& in, double x) {
    // MISSING is answered before the general test below, which would turn its missing argument
    // into a missing result and a note.
    if (in.code == kMissingN) return is_missing(x) ? 1 : 0;
    if (is_missing(x)) {
        count_note(p, NoteKind::MissingGenerated, in.site);
        return missing_value();
    }
    double r = 0;
    // Cases that return directly have checked their domain or need no check of the result; those
    // that break go on to the finite test after the switch. EXP(1000), for example, is infinite
    // there and becomes a missing value with an overflow note.
    switch (in.code) {
    case kAbs: return std::fabs(x);
    case kExp: r = std::exp(x); break;
    case kLog: return x > 0 ? std::log(x) : invalid(p, in);
    case kLog2: return x > 0 ? std::log2(x) : invalid(p, in);
    case kLog10: return x > 0 ? std::log10(x) : invalid(p, in);
    case kSqrt: return x >= 0 ? std::sqrt(x) : invalid(p, in);
    case kInt: return std::trunc(x);
    case kFloor: return std::floor(x);
    case kCeil: return std::ceil(x);
    case kSin: r = std::sin(x); break;
    case kCos: r = std::cos(x); break;
    case kTan: r = std::tan(x); break;
    case kArsin: return std::fabs(x) <= 1 ? std::asin(x) : invalid(p, in);
    case kArcos: return std::fabs(x) <= 1 ? std::acos(x) : invalid(p, in);
    case kAtan: return std::atan(x);
    case kSinh: r = std::sinh(x); break;
    case kCosh: r = std::cosh(x); break;
    case kTanh: return std::tanh(x);
    case kRound1: return std::round(x);
    default: return invalid(p, in);
    }
    if (r - r != 0) {
        count_note(p, NoteKind::MathOverflow, in.site);
        return missing_value();
    }
    return r;
}

// Rounds to a multiple of unit; units like 0.01 round through their
// reciprocal so that the result is the nearest double to the decimal.
double round_to(double x, double unit) {
    // The sign of the unit does not matter, but it must not be zero, since both paths divide by
    // it; function2 rejects zero first.
    const double u = std::fabs(unit);
    if (u < 1) {
        // For unit 0.01, k is 100 and 1.237 becomes 123.7, then 124, then 124 / 100 = 1.24.
        // Multiplying 124 by the inexact double 0.01 could land on a neighbour of 1.24.
        const double k = std::round(1 / u);
        // Only units that are the reciprocal of a whole number qualify. For 0.3, k is 3 and k * u
        // is 0.9, too far from 1, so the general formula below is used.
        if (std::fabs(k * u - 1) < 1e-12) return std::round(x * k) / k;
    }
    return std::round(x / u) * u;
}

double function2(CompiledProgram& p, const Instruction& in, double x, double y) {
    if (is_missing(x) || is_missing(y)) {
        count_note(p, NoteKind::MissingGenerated, in.site);
        return missing_value();
    }
    switch (in.code) {
    // std::fmod gives the remainder the sign of x, so MOD(-7, 3) is -1 and not 2.
    case kMod: return y != 0 ? std::fmod(x, y) : invalid(p, in);
    case kRound2: {
        if (y == 0) return invalid(p, in);
        const double r = round_to(x, y);
        // The scaling can overflow although x and y are finite: 1E300 rounded to 1E-10 passes
        // through 1E310. Such a result is counted as an invalid argument.
        return r - r == 0 ? r : invalid(p, in);
    }
    default: return invalid(p, in);
    }
}

double function_n(CompiledProgram& p, const Instruction& in, const double* R) {
    // The arguments are a run of in.count entries in the shared table, starting at in.target; each
    // entry's index is a position in R.
    const Argument* args = p.arguments.data() + in.target;
    const std::int32_t n = in.count;
    switch (in.code) {
    case kMin:
    case kMax: {
        double best = missing_value();
        // The first value present must be taken without a comparison, because best starts out
        // missing and neither < nor > holds against it. If all arguments are missing, best stays
        // missing and no note is counted.
        bool any = false;
        for (std::int32_t i = 0; i < n; ++i) {
            const double v = R[args[i].index];
            if (is_missing(v)) continue;
            if (!any || (in.code == kMin ? v < best : v > best)) best = v;
            any = true;
        }
        return best;
    }
    case kSum:
    case kMean: {
        double sum = 0;
        std::int32_t used = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            const double v = R[args[i].index];
            if (is_missing(v)) continue;
            sum += v;
            ++used;
        }
        // With nothing to add, the result is missing and not 0; this also keeps MEAN from dividing
        // by zero. MEAN of 2, missing and 4 is 6 / 2 = 3, since used counts only the values
        // present.
        if (used == 0) return missing_value();
        const double r = in.code == kSum ? sum : sum / used;
        if (r - r != 0) {
            count_note(p, NoteKind::MathOverflow, in.site);
            return missing_value();
        }
        return r;
    }
    case kN:
    case kNmiss: {
        std::int32_t missing = 0;
        for (std::int32_t i = 0; i < n; ++i) missing += is_missing(R[args[i].index]) ? 1 : 0;
        return in.code == kN ? n - missing : missing;
    }
    case kCoalesce:
        for (std::int32_t i = 0; i < n; ++i) {
            if (!is_missing(R[args[i].index])) return R[args[i].index];
        }
        return missing_value();
    case kIfn: {
        const double c = R[args[0].index];
        // The fourth argument is the answer for a missing condition. With three arguments a
        // missing condition is simply not true and selects the third.
        if (is_missing(c) && n == 4) return R[args[3].index];
        return truth(c) ? R[args[1].index] : R[args[2].index];
    }
    default:
        return invalid(p, in);
    }
}

// ------------------------------------------------ character values

int compare_text(std::string_view a, std::string_view b) {
    // The shorter text is compared as if padded with blanks. The common part is decided by memcmp;
    // after that only the tail of the longer text matters.
    const std::size_t n = std::min(a.size(), b.size());
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
    std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
    // The sign is the answer when the longer text's tail sorts above blanks: 1 if a is the longer,
    // -1 if b is.
    const int sign = a.size() > n ? 1 : -1;
    for (char ch : rest) {
        // The first character of the tail that is not a blank decides. "ab" equals "ab  " and is
        // below "abc", but an "ab" followed by a tab is below "ab", as a tab sorts before a blank.
        // The cast makes bytes above 127 sort high, as they do in memcmp.
        if (ch != ' ') return static_cast<unsigned char>(ch) < ' ' ? -sign : sign;
    }
    return 0;
}

// The result points into s, so it is valid only as long as the text behind s is. Only blanks are
// removed, not tabs, and an all-blank text gives an empty view.
std::string_view strip_view(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

const FormatSpec& best12() {
    static const FormatSpec spec = [] {
        FormatSpec f;
        f.kind = FormatSpec::Kind::Best;
        f.width = 12;
        return f;
    }();
    return spec;
}

double text_to_number(CompiledProgram& p, std::int32_t site, std::string_view text) {
    const std::string_view t = strip_view(text);
    // A blank text is an ordinary missing value and counts no note; only text that is present but
    // cannot be read as a number is noted as invalid data.
    if (t.empty()) return missing_value();
    double v = 0;
    if (parse_number(t, &v)) return v;
    count_note(p, NoteKind::InvalidData, site);
    return missing_value();
}

void char_function(CompiledProgram& p, const Instruction& in, double* R) {
    const Argument* args = p.arguments.data() + in.target;
    // The views point straight into p.chars, so the result's cell must not be an argument's cell:
    // CAT and COMPRESS clear the result before they read their arguments.
    auto text = [&](std::int32_t i) -> std::string_view { return p.chars[static_cast<std::size_t>(args[i].index)]; };
    auto num = [&](std::int32_t i) { return R[args[i].index]; };
    // in.d has two meanings. For functions that give a number it is a position in R and out stays
    // null; for the others it is the cell of the resulting text.
    std::string* out = char_function_gives_number(static_cast<FnCode>(in.code)) ? nullptr
                                                                                 : &p.chars[static_cast<std::size_t>(in.d)];
    switch (in.code) {
    case kSubstr: {
        const std::string_view s = text(0);
        const double pos = num(1);
        const auto len = static_cast<double>(s.size());
        // The position is 1-based and must lie within the text. Otherwise the call is noted and
        // the result is an empty text, or one blank if the source itself is empty.
        if (is_missing(pos) || pos < 1 || pos > len) {
            invalid(p, in);
            out->assign(s.empty() ? 1 : 0, ' ');
            return;
        }
        // A fractional position is cut to a whole one: 2.7 starts at the second character, offset
        // 1.
        const auto from = static_cast<std::size_t>(pos) - 1;
        std::size_t count = s.size() - from;
        if (in.count == 3) {
            const double n = num(2);
            // A bad length is noted but does not spoil the result: SUBSTR("abcdef", 3, 9) has
            // count 4, less than 9, so it gives the whole rest, "cdef". A length of 0 is accepted
            // and gives an empty text.
            if (is_missing(n) || n < 0 || n > static_cast<double>(count)) {
                invalid(p, in);
            } else {
                count = static_cast<std::size_t>(n);
            }
        }
        out->assign(s.substr(from, count));
        return;
    }
    case kUpcase:
    case kLowcase: {
        out->assign(text(0));
        for (char& c : *out) {
            if (in.code == kUpcase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (in.code == kLowcase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return;
    }
    case kTrim: {
        const std::string_view t = trim_right(text(0));
        // A blank text keeps one blank here, whereas STRIP below returns an empty text.
        out->assign(t.empty() ? std::string_view(" ") : t);
        return;
    }
    case kStrip:
        out->assign(strip_view(text(0)));
        return;
    case kLeft: {
        const std::string_view s = text(0);
        std::size_t k = 0;
        while (k < s.size() && s[k] == ' ') ++k;
        out->assign(s.substr(k));
        // The leading blanks move to the end, so the length is unchanged: "  ab" becomes "ab  ".
        out->append(k, ' ');
        return;
    }
    case kLength: {
        const std::string_view t = trim_right(text(0));
        // Trailing blanks do not count, and an all-blank text has length 1, not 0.
        R[in.d] = t.empty() ? 1 : static_cast<double>(t.size());
        return;
    }
    case kIndex: {
        const std::string_view s = text(0);
        const std::string_view t = text(1);
        // An empty search text is treated as not found, because find would report it at the very
        // start. Blanks in the search text are significant, as neither text is trimmed.
        const std::size_t at = t.empty() ? std::string_view::npos : s.find(t);
        R[in.d] = at == std::string_view::npos ? 0 : static_cast<double>(at + 1);
        return;
    }
    case kCat:
    case kCats: {
        out->clear();
        for (std::int32_t i = 0; i < in.count; ++i) {
            if (args[i].character) {
                out->append(in.code == kCats ? strip_view(text(i)) : text(i));
            } else {
                // Numbers lose their surrounding blanks in both functions; only for texts do CAT
                // and CATS differ.
                out->append(strip_view(format_number(num(i), best12())));
            }
        }
        // type_call gives these calls a length of 200, and the text is cut to agree with it.
        if (out->size() > 200) out->resize(200);
        return;
    }
    case kCompress: {
        const std::string_view s = text(0);
        const std::string_view drop = in.count == 2 ? text(1) : std::string_view(" ");
        out->clear();
        for (char c : s) {
            // The second argument is a set of characters, not a phrase: COMPRESS("a-b c", "- ")
            // gives "abc".
            if (drop.find(c) == std::string_view::npos) out->push_back(c);
        }
        return;
    }
    case kPutN:
        out->assign(format_number(num(0), p.formats[static_cast<std::size_t>(in.b)]));
        return;
    case kPutC:
        out->assign(format_text(text(0), p.formats[static_cast<std::size_t>(in.b)]));
        return;
    case kInputN:
    case kInputC: {
        const FormatSpec& f = p.formats[static_cast<std::size_t>(in.b)];
        std::string_view s = text(0);
        // Only the informat's width is read; characters beyond it are ignored. A width of 0 sets
        // no limit.
        if (f.width > 0 && s.size() > static_cast<std::size_t>(f.width)) s = s.substr(0, static_cast<std::size_t>(f.width));
        if (in.code == kInputC) {
            out->assign(s);
            return;
        }
        double v = text_to_number(p, in.site, s);
        // With informat 8.2 the text 1234 is read as 12.34, while 123.4 and 1E3 contain their own
        // point or exponent and stay as written.
        if (!is_missing(v) && f.kind == FormatSpec::Kind::Fixed && f.decimals > 0 &&
            strip_view(s).find_first_of(".eE") == std::string_view::npos) {
            // An informat w.d places a decimal point in a number written without one.
            v /= std::pow(10.0, f.decimals);
        }
        R[in.d] = v;
        return;
    }
    case kMissingC:
        R[in.d] = strip_view(text(0)).empty() ? 1 : 0;
        return;
    default:
        if (out != nullptr) out->clear();
        else R[in.d] = invalid(p, in);
        return;
    }
}

// The target keeps its size, which is the variable's fixed length: "abcdef" stored in four
// characters is "abcd", and "ab" is "ab" with two blanks. memmove permits value to be the target's
// own text, as when a variable is assigned to itself.
void assign_fixed(std::string& target, std::string_view value) {
    const std::size_t n = std::min(target.size(), value.size());
    std::memmove(target.data(), value.data(), n);
    std::memset(target.data() + n, ' ', target.size() - n);
}

bool element_index(double x, std::size_t count, std::size_t* k) {
    // The comparisons are negated so that a missing index, for which every comparison is false, is
    // refused too. Fractions are cut: with 3 elements, 3.9 selects the third (k = 2), while 0.9
    // and 4 are refused. On refusal k is not set.
    if (!(x >= 1) || !(x < static_cast<double>(count) + 1)) return false;
    *k = static_cast<std::size_t>(x) - 1;
    return true;
}

}  // namespace

std::string_view function_name(std::int32_t code) {
    // The position in this table is the function's code, so the order must follow that of the
    // codes. Names appear twice where one function has separate codes, as for ROUND with and
    // without a unit.
    static constexpr const char* kNames[] = {"ABS", "EXP", "LOG", "LOG2", "LOG10", "SQRT", "INT", "FLOOR", "CEIL", "SIN",
                                             "COS", "TAN", "ARSIN", "ARCOS", "ATAN", "SINH", "COSH", "TANH", "MISSING",
                                             "ROUND", "MOD", "ROUND", "MIN", "MAX", "SUM", "MEAN", "N", "NMISS",
                                             "COALESCE", "IFN", "SUBSTR", "UPCASE", "LOWCASE", "TRIM", "STRIP", "LEFT",
                                             "LENGTH", "INDEX", "CAT", "CATS", "COMPRESS", "PUT", "PUT", "INPUT",
                                             "INPUT", "MISSING", "DIM"};
    // This catches a function added without its name, but not two names in the wrong order.
    static_assert(sizeof kNames / sizeof kNames[0] == kFunctionCount);
    if (code < 0 || code >= kFunctionCount) return "?";
    return kNames[code];
}

void initialise(CompiledProgram& p) {
    std::copy(p.numberInit.begin(), p.numberInit.end(), p.numbers.begin());
    for (std::size_t c = 0; c < p.chars.size(); ++c) {
        // Cells of fixed length are filled in place and must already have their size; the others
        // simply take the length of their initial text.
        if (p.charFixed[c]) assign_fixed(p.chars[c], p.charInit[c]);
        else p.chars[c] = p.charInit[c];
    }
    p.deleted = false;
    p.lastStatus = 0;
}

void restart(CompiledProgram& p) {
    // Only retained values go back to their initial state here; the slots and cells to be cleared
    // for each run are reset by run itself.
    for (std::int32_t s : p.retainSlots) p.numbers[static_cast<std::size_t>(s)] = p.numberInit[static_cast<std::size_t>(s)];
    for (std::int32_t c : p.retainCells) {
        assign_fixed(p.chars[static_cast<std::size_t>(c)], p.charInit[static_cast<std::size_t>(c)]);
    }
}

// Returns 0 when the program halts or deletes, otherwise the status of the failure. lastStatus and
// lastSite are written only on failure, so the returned value tells how this run ended.
std::int32_t run(CompiledProgram& p) {
    // The pointer is held for the whole run, so p.numbers must not be resized by anything an
    // instruction calls.
    double* const R = p.numbers.data();
    const double missing = missing_value();
    for (std::int32_t s : p.resetSlots) R[s] = missing;
    for (std::int32_t c : p.resetCells) {
        std::string& t = p.chars[static_cast<std::size_t>(c)];
        // The cell is blanked without changing its size, because assign_fixed takes the variable's
        // length from it.
        std::memset(t.data(), ' ', t.size());
    }
    p.deleted = false;
    // One budget is shared by all loops of a run, nested ones included, and starts afresh with the
    // next run.
    std::int64_t budget = p.loopBudget;
    const Instruction* const code = p.code.data();
    const Instruction* ip = code;
    auto fail = [&](const Instruction& in, std::int32_t status) {
        p.lastStatus = status;
        p.lastSite = in.site;
        return status;
    };
    for (;;) {
        // ip already points to the next instruction while this one executes, so a jump just
        // overwrites it. There is no test for the end of the array: every path through the code
        // must reach Halt, Delete or a failure.
        const Instruction& in = *ip++;
        switch (in.op) {
        case Op::Halt:
            return 0;
        case Op::Delete:
            p.deleted = true;
            return 0;
        case Op::Mov:
            R[in.d] = R[in.a];
            break;
        case Op::Add: {
            const double x = R[in.a], y = R[in.b];
            R[in.d] = checked(p, in, x + y, x, y);
            break;
        }
        case Op::Sub: {
            const double x = R[in.a], y = R[in.b];
            R[in.d] = checked(p, in, x - y, x, y);
            break;
        }
        case Op::Mul: {
            const double x = R[in.a], y = R[in.b];
            R[in.d] = checked(p, in, x * y, x, y);
            break;
        }
        case Op::Div: {
            const double x = R[in.a], y = R[in.b];
            // Only a number divided by zero is noted as such. Missing divided by zero goes to the
            // other branch, where the NaN result is counted as a missing value generated.
            if (y == 0 && !is_missing(x)) {
                count_note(p, NoteKind::DivisionByZero, in.site);
                R[in.d] = missing;
            } else {
                R[in.d] = checked(p, in, x / y, x, y);
            }
            break;
        }
        case Op::Pow:
            R[in.d] = power(p, in, R[in.a], R[in.b]);
            break;
        case Op::Neg: {
            const double x = R[in.a];
            if (is_missing(x)) {
                count_note(p, NoteKind::MissingGenerated, in.site);
                R[in.d] = missing;
            } else {
                // Negation cannot overflow, so the result needs no finite test.
                R[in.d] = -x;
            }
            break;
        }
        case Op::MinOp:
            // The operators use compare, in which missing is the lowest value, so the smaller of
            // missing and 5 is missing. The function MIN skips missing values and would give 5.
            R[in.d] = compare(R[in.a], R[in.b]) <= 0 ? R[in.a] : R[in.b];
            break;
        case Op::MaxOp:
            R[in.d] = compare(R[in.a], R[in.b]) >= 0 ? R[in.a] : R[in.b];
            break;
        case Op::Not:
            R[in.d] = truth(R[in.a]) ? 0 : 1;
            break;
        case Op::And:
            // Both operands were computed by earlier instructions, so nothing of the program's own
            // expressions is skipped when the first is false.
            R[in.d] = truth(R[in.a]) && truth(R[in.b]) ? 1 : 0;
            break;
        case Op::Or:
            R[in.d] = truth(R[in.a]) || truth(R[in.b]) ? 1 : 0;
            break;
        case Op::Eq:
            R[in.d] = compare(R[in.a], R[in.b]) == 0 ? 1 : 0;
            break;
        case Op::Ne:
            R[in.d] = compare(R[in.a], R[in.b]) != 0 ? 1 : 0;
            break;
        case Op::Lt:
            R[in.d] = compare(R[in.a], R[in.b]) < 0 ? 1 : 0;
            break;
        case Op::Le:
            R[in.d] = compare(R[in.a], R[in.b]) <= 0 ? 1 : 0;
            break;
        case Op::Gt:
            R[in.d] = compare(R[in.a], R[in.b]) > 0 ? 1 : 0;
            break;
        case Op::Ge:
            R[in.d] = compare(R[in.a], R[in.b]) >= 0 ? 1 : 0;
            break;
        case Op::Jmp:
            ip = code + in.target;
            break;
        case Op::Jf:
            if (!truth(R[in.a])) ip = code + in.target;
            break;
        case Op::Jt:
            if (truth(R[in.a])) ip = code + in.target;
            break;
        case Op::JLtF:
            // The fused compare-and-jump instructions jump when their comparison fails. They go
            // through compare like Lt and the others, so a missing value is below every number
            // here too.
            if (!(compare(R[in.a], R[in.b]) < 0)) ip = code + in.target;
            break;
        case Op::JLeF:
            if (!(compare(R[in.a], R[in.b]) <= 0)) ip = code + in.target;
            break;
        case Op::JGtF:
            if (!(compare(R[in.a], R[in.b]) > 0)) ip = code + in.target;
            break;
        case Op::JGeF:
            if (!(compare(R[in.a], R[in.b]) >= 0)) ip = code + in.target;
            break;
        case Op::JEqF:
            if (compare(R[in.a], R[in.b]) != 0) ip = code + in.target;
            break;
        case Op::JNeF:
            if (compare(R[in.a], R[in.b]) == 0) ip = code + in.target;
            break;
        case Op::Fn1:
            R[in.d] = function1(p, in, R[in.a]);
            break;
        case Op::Fn2:
            R[in.d] = function2(p, in, R[in.a], R[in.b]);
            break;
        case Op::FnN:
            R[in.d] = function_n(p, in, R);
            break;
        case Op::InNum: {
            const double x = R[in.a];
            double r = 0;
            for (std::int32_t i = 0; i < in.count; ++i) {
                // compare makes a missing x match a missing list entry of the same rank, which a
                // plain == would never do.
                if (compare(x, R[p.arguments[static_cast<std::size_t>(in.target + i)].index]) == 0) {
                    r = 1;
                    break;
                }
            }
            R[in.d] = r;
            break;
        }
        case Op::LoadElem:
        case Op::LoadElemC:
        case Op::StoreElem:
        case Op::StoreElemC: {
            const ArrayDef& def = p.arrays[static_cast<std::size_t>(in.target)];
            std::size_t k = 0;
            const bool store = in.op == Op::StoreElem || in.op == Op::StoreElemC;
            // A load has its index in a; a store has its value in a and its index in b. A bad
            // subscript ends the run before anything is read or written.
            if (!element_index(R[store ? in.b : in.a], def.elements.size(), &k)) return fail(in, kRunSubscript);
            const std::int32_t e = def.elements[k];
            // A loaded text replaces the destination and brings its length along, while a stored
            // one is cut or padded to the element's own length.
            if (in.op == Op::LoadElem) R[in.d] = R[e];
            else if (in.op == Op::StoreElem) R[e] = R[in.a];
            else if (in.op == Op::LoadElemC) p.chars[static_cast<std::size_t>(in.d)] = p.chars[static_cast<std::size_t>(e)];
            else assign_fixed(p.chars[static_cast<std::size_t>(e)], p.chars[static_cast<std::size_t>(in.a)]);
            break;
        }
        case Op::LoopInit: {
            const double step = R[in.a];
            // A zero or missing step, or a missing stop, would leave LoopTest without a meaningful
            // limit, so the run fails here instead.
            if (is_missing(step) || step == 0 || is_missing(R[in.b])) return fail(in, kRunLoopControl);
            break;
        }
        case Op::LoopTest: {
            const double i = R[in.d];
            const double stop = R[in.a];
            // The sign of the step chooses the direction: with stop 3, a step of 1 leaves at index
            // 4 and a step of -1 at index 2, while 3 itself still runs. A missing index has to be
            // tested by name, since both comparisons are false for it and the loop would go on.
            if (is_missing(i) || (R[in.b] > 0 ? i > stop : i < stop)) ip = code + in.target;
            break;
        }
        case Op::BackJmp:
            // A budget of n allows n backward jumps; the next one ends the run with the loop limit
            // status.
            if (--budget < 0) return fail(in, kRunLoopLimit);
            ip = code + in.target;
            break;
        case Op::Unmatched:
            return fail(in, kRunNoWhen);
        case Op::SAssign:
            assign_fixed(p.chars[static_cast<std::size_t>(in.d)], p.chars[static_cast<std::size_t>(in.a)]);
            break;
        case Op::SCopy:
            // Unlike SAssign, this lets the destination take the source's length.
            p.chars[static_cast<std::size_t>(in.d)] = p.chars[static_cast<std::size_t>(in.a)];
            break;
        case Op::Concat: {
            std::string& d = p.chars[static_cast<std::size_t>(in.d)];
            // The destination is overwritten before b is read, so b must be a different cell from
            // d.
            d = p.chars[static_cast<std::size_t>(in.a)];
            d += p.chars[static_cast<std::size_t>(in.b)];
            if (d.size() > 32767) d.resize(32767);
            break;
        }
        case Op::SCmp: {
            // One three-way comparison serves all six operators; in.code selects how its sign is
            // read.
            const int c = compare_text(p.chars[static_cast<std::size_t>(in.a)], p.chars[static_cast<std::size_t>(in.b)]);
            bool r = false;
            switch (static_cast<Comparison>(in.code)) {
            case Comparison::Eq: r = c == 0; break;
            case Comparison::Ne: r = c != 0; break;
            case Comparison::Lt: r = c < 0; break;
            case Comparison::Le: r = c <= 0; break;
            case Comparison::Gt: r = c > 0; break;
            case Comparison::Ge: r = c >= 0; break;
            }
            R[in.d] = r ? 1 : 0;
            break;
        }
        case Op::SFn:
            char_function(p, in, R);
            break;
        case Op::SInChar: {
            const std::string& x = p.chars[static_cast<std::size_t>(in.a)];
            double r = 0;
            for (std::int32_t i = 0; i < in.count; ++i) {
                const auto cell = static_cast<std::size_t>(p.arguments[static_cast<std::size_t>(in.target + i)].index);
                if (compare_text(x, p.chars[cell]) == 0) {
                    r = 1;
                    break;
                }
            }
            R[in.d] = r;
            break;
        }
        case Op::NumToChar:
            // The formatted text is kept as it is, without the stripping that CAT and CATS apply
            // to numbers.
            p.chars[static_cast<std::size_t>(in.d)] = format_number(R[in.a], best12());
            break;
        case Op::CharToNum:
            R[in.d] = text_to_number(p, in.site, p.chars[static_cast<std::size_t>(in.a)]);
            break;
        }
    }
}

}  // namespace tavro::platform::program_compiler
