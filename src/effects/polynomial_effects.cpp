// POLYNOMIAL effects: every monomial of the effect's variables up to its
// degree, in the order the design columns follow; each term is an effect of
// its own unless NOSEPARATE is given.
#include "effects/polynomial_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "util/node_access.h"
#include "effects/class_lists.h"
#include "effects/constructed_build.h"
#include "effects/constructed_statement.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "host/status.h"

namespace tavro {

namespace {

namespace es = slot::effect;
namespace ef = flag::effect;

constexpr std::int64_t kCountCap = std::int64_t{1} << 40;

std::int32_t written_degree(const StatementNode* node) {
    return static_cast<std::int32_t>(slot_number(node, es::kPolyDegree, 1));
}

std::int32_t written_monomial_degree(const StatementNode* node, std::int32_t degree) {
    return static_cast<std::int32_t>(slot_number(node, es::kPolyMdegree, degree));
}

// Leaves the step as the pool does when a request cannot be met.
void refuse_term_count(std::int64_t terms) {
    xmemmsg(terms * static_cast<std::int64_t>(sizeof(ConstructedEffect)));
    xexit(kExitMemory, 0);
}

// How many leading entries of a term equal v.
std::int32_t leading_count(const std::int32_t* term, std::int32_t degree, std::int32_t v) {
    std::int32_t k = 0;
    while (k < degree && term[k] == v) ++k;
    return k;
}

// The label of a term given as positions in the analysis variables: its
// runs of one variable joined by the product symbol; a run is the prefixed
// name with the exponent and the run's length, or with EXPAND the prefixed
// name repeated.
std::string term_label(const ModelSpec* spec, const PolynomialSpec& p, const std::int32_t* term, std::int32_t degree) {
    const std::string symbol(p.productSymbol, static_cast<std::size_t>(p.productSymbolLength));
    std::string label;
    for (std::int32_t i = 0; i < degree;) {
        std::int32_t run = 1;
        while (i + run < degree && term[i + run] == term[i]) ++run;
        const VariableDescriptor* d = spec->variables[term[i]].variable;
        std::string factor(p.prefix != nullptr ? p.prefix : "", static_cast<std::size_t>(p.prefixLength));
        if (d != nullptr) factor.append(d->name, static_cast<std::size_t>(d->nameLength));
        if (!label.empty()) label += symbol;
        if (p.expand != 0) {
            for (std::int32_t r = 0; r < run; ++r) label += (r > 0 ? symbol : std::string()) + factor;
        } else {
            label += factor;
            if (run >= 2) label.append(p.exponent, static_cast<std::size_t>(p.exponentLength)) += std::to_string(run);
        }
        i += run;
    }
    return label;
}

// The degree of term m: the first d with m below termsUpTo[d].
std::int32_t term_degree(const PolynomialSpec& p, std::int32_t m) {
    std::int32_t d = 1;
    while (d < p.degree && m >= p.termsUpTo[d]) ++d;
    return d;
}

// Where term m starts in the terms array.
const std::int32_t* term_entries(const PolynomialSpec& p, std::int32_t m) {
    std::int64_t offset = 0;
    const std::int32_t d = term_degree(p, m);
    for (std::int32_t e = 1; e < d; ++e) offset += static_cast<std::int64_t>(e) * p.termsPerDegree[e - 1];
    return p.terms + offset + static_cast<std::int64_t>(d) * (m - p.termsUpTo[d - 1]);
}

const char* option_text(const StatementNode* node, int slot, const char* fallback, std::int32_t* length) {
    const char* text = slot_text(node, slot);
    if (text == nullptr) text = fallback;
    *length = static_cast<std::int32_t>(std::strlen(text));
    return text;
}

// The standardization and label options of step 5 and 6.
void read_label_options(const StatementNode* node, PolynomialSpec* p) {
    p->noSeparate = statement_flag(node, ef::kPolyNoseparate) ? 1 : 0;
    if (statement_flag(node, ef::kPolyStandardize)) {
        p->standardize = static_cast<PolyStandardize>(slot_number(node, es::kPolyStandardize, code_value(PolyStandardize::CenterScale)));
    }
    if (p->standardize != PolyStandardize::None) {
        const bool none = statement_flag(node, ef::kPolyStandardizePrefixNone);
        p->prefix = none ? "" : option_text(node, es::kPolyStandardizePrefix, "s_", &p->prefixLength);
    }
    p->exponent = option_text(node, es::kPolyLabelstyleExponent, "^", &p->exponentLength);
    const bool noSymbol = statement_flag(node, ef::kPolyLabelstyleProductsymbolNone);
    p->productSymbol = noSymbol ? "" : option_text(node, es::kPolyLabelstyleProductsymbol, "*", &p->productSymbolLength);
    p->includeName = statement_flag(node, ef::kPolyLabelstyleIncludename) && p->noSeparate == 0 ? 1 : 0;
    p->expand = statement_flag(node, ef::kPolyLabelstyleExpand) ? 1 : 0;
    if (statement_flag(node, ef::kPolyLabelstyleExponent)) {
        if (p->expand != 0) xpmlog(msg::effect::kExpandWithExponent);
        p->expand = 0;
    }
    const bool centre = p->standardize == PolyStandardize::Center || p->standardize == PolyStandardize::CenterScale;
    const bool scale = p->standardize == PolyStandardize::Scale || p->standardize == PolyStandardize::CenterScale;
    if (centre) p->centres = constructed_new<double>(p->varCount);
    if (scale) p->scales = constructed_new<double>(p->varCount);
    if (p->standardize != PolyStandardize::None) {
        p->standardized = constructed_new<double>(p->varCount);
        p->method = static_cast<PolyScaleMethod>(slot_number(node, es::kPolyStandardizeMethod, code_value(PolyScaleMethod::Range)));
    }
}

// Row d of extendStart, for every variable v: the first term of degree d
// (overall numbering) whose first variable is v or later and in which v
// occurs fewer than monomialDegree times.
void fill_extend_starts(PolynomialSpec* p) {
    if (p->degree < 2) return;
    p->extendStart = constructed_new<std::int32_t>(static_cast<std::int64_t>(p->degree - 1) * p->varCount);
    std::int64_t offset = 0;
    for (std::int32_t d = 1; d < p->degree; ++d) {
        const std::int32_t count = p->termsPerDegree[d - 1];
        std::int32_t* row = p->extendStart + static_cast<std::int64_t>(d - 1) * p->varCount;
        for (std::int32_t v = 0; v < p->varCount; ++v) {
            row[v] = p->termsUpTo[d];
            for (std::int32_t t = 0; t < count; ++t) {
                const std::int32_t* term = p->terms + offset + static_cast<std::int64_t>(t) * d;
                if (term[0] >= v && leading_count(term, d, v) < p->monomialDegree) {
                    row[v] = p->termsUpTo[d - 1] + t;
                    break;
                }
            }
        }
        offset += static_cast<std::int64_t>(count) * d;
    }
}

// The terms with their counts and extension starts; the terms as positions
// in the analysis variables. More terms than an int counts end the step as
// an allocation that cannot be met.
void fill_terms(PolynomialSpec* p, const std::int32_t* positions) {
    const std::vector<std::int64_t> counts = polynomial_term_counts(p->varCount, p->degree, p->monomialDegree);
    std::int64_t total = 0, entries = 0;
    for (std::size_t d = 0; d < counts.size(); ++d) {
        total = std::min(kCountCap, total + counts[d]);
        entries = std::min(kCountCap, entries + counts[d] * static_cast<std::int64_t>(d + 1));
    }
    if (total > INT32_MAX) refuse_term_count(total);
    p->termsPerDegree = constructed_new<std::int32_t>(p->degree);
    p->termsUpTo = constructed_new<std::int32_t>(static_cast<std::int64_t>(p->degree) + 1);
    p->terms = constructed_new<std::int32_t>(entries);
    polynomial_terms(p->varCount, p->degree, p->monomialDegree, p->termsPerDegree, p->terms);
    for (std::int32_t d = 1; d <= p->degree; ++d) p->termsUpTo[d] = p->termsUpTo[d - 1] + p->termsPerDegree[d - 1];
    p->termCount = p->termsUpTo[p->degree];
    fill_extend_starts(p);
    for (std::int64_t i = 0; i < entries; ++i) p->terms[i] = positions[p->terms[i]];
}

}  // namespace

std::vector<std::int64_t> polynomial_term_counts(std::int32_t n, std::int32_t degree, std::int32_t monomialDegree) {
    // Multisets of each size d from n variables, none more than m times: the
    // coefficients of (1 + x + ... + x^m)^n, one variable at a time, each a
    // sum over a window of m + 1 coefficients taken as a difference of
    // prefix sums. Counts stay exact in doubles while the total is below
    // 2^53, far above any count that is used.
    const std::int64_t m = std::min(monomialDegree, degree);
    const std::int64_t top = std::min<std::int64_t>(degree, static_cast<std::int64_t>(n) * m);
    std::vector<double> ways(static_cast<std::size_t>(top) + 1, 0.0), prefix(ways.size() + 1, 0.0);
    ways[0] = 1;
    for (std::int32_t v = 0; v < n; ++v) {
        for (std::size_t d = 0; d < ways.size(); ++d) prefix[d + 1] = prefix[d] + ways[d];
        for (std::size_t d = 0; d < ways.size(); ++d) {
            const std::size_t from = d > static_cast<std::size_t>(m) ? d - static_cast<std::size_t>(m) : 0;
            ways[d] = std::max(0.0, prefix[d + 1] - prefix[from]);
        }
    }
    std::vector<std::int64_t> counts;
    for (std::size_t d = 1; d < ways.size(); ++d) {
        counts.push_back(ways[d] >= static_cast<double>(kCountCap) ? kCountCap : std::llround(ways[d]));
    }
    return counts;
}

std::int64_t polynomial_term_count(std::int32_t n, std::int32_t degree, std::int32_t monomialDegree) {
    std::int64_t total = 0;
    for (const std::int64_t c : polynomial_term_counts(n, degree, monomialDegree)) total = std::min(kCountCap, total + c);
    return total;
}

void polynomial_terms(std::int32_t n, std::int32_t degree, std::int32_t monomialDegree, std::int32_t* sizes,
                      std::int32_t* out) {
    std::int64_t end = 0;
    for (std::int32_t v = 0; v < n; ++v) out[end++] = v;
    sizes[0] = n;
    std::int64_t previous = 0;  // where the terms of degree d begin
    for (std::int32_t d = 1; d < degree && sizes[d - 1] > 0; ++d) {
        const std::int64_t start = end;
        for (std::int32_t v = 0; v < n; ++v) {
            for (std::int32_t t = 0; t < sizes[d - 1]; ++t) {
                const std::int32_t* term = out + previous + static_cast<std::int64_t>(t) * d;
                if (term[0] < v || leading_count(term, d, v) >= monomialDegree) continue;
                out[end++] = v;
                for (std::int32_t e = 0; e < d; ++e) out[end++] = term[e];
                ++sizes[d];
            }
        }
        previous = start;
    }
}

void zlevPolyLabel(const ModelSpec* spec, ConstructedEffect* record, const char* statementName, std::int32_t nameLength) {
    const PolynomialSpec& p = *record->polySpec;
    if (record->splitPart == 0) {
        if (record->labels != nullptr) return;
        record->name = constructed_copy_text(statementName, nameLength);
        record->nameLength = nameLength;
        record->labels = constructed_new<char*>(p.termCount);
        record->labelLengths = constructed_new<std::int32_t>(p.termCount);
        for (std::int32_t m = 0; m < p.termCount; ++m) {
            const std::string label = term_label(spec, p, term_entries(p, m), term_degree(p, m));
            const auto length = static_cast<std::int32_t>(label.size());
            record->labels[m] = constructed_copy_text(label.data(), length);
            record->labelLengths[m] = length;
            record->labelWidth = std::max(record->labelWidth, length);
        }
        return;
    }
    if (record->name != nullptr) return;
    std::string name;
    if (p.includeName != 0) name.assign(statementName, static_cast<std::size_t>(nameLength)) += '_';
    name += term_label(spec, p, record->contPositions, record->contCount);
    record->name = constructed_copy_text(name.data(), static_cast<std::int32_t>(name.size()));
    record->nameLength = static_cast<std::int32_t>(name.size());
}

std::int32_t count_polynomial_records(const ConstructedStatement& st) {
    if (statement_flag(st.node, ef::kPolyNoseparate)) return 1;
    const std::int32_t degree = written_degree(st.node);
    const std::int64_t terms = polynomial_term_count(static_cast<std::int32_t>(st.variables.size()), degree,
                                                     written_monomial_degree(st.node, degree));
    if (terms > INT32_MAX) refuse_term_count(terms);
    return static_cast<std::int32_t>(terms);
}

// The statement's PolynomialSpec with its terms (as analysis positions) and
// one column buffer of termCount doubles; with NOSEPARATE one record with a
// label per term, else one record per term that owns one slot of the buffer
// and is named by its label.
std::int32_t fill_polynomial_records(ModelSpec* spec, DataSet* dataSet, const ConstructedStatement& st,
                                     ConstructedEffect* records, std::int32_t first, std::int32_t* made) {
    const auto n = static_cast<std::int32_t>(st.variables.size());
    if (zlevIsOnClassList(spec, n, st.variables.data()) != 0) {
        xpmlog(msg::effect::kPolynomialClassVariable, {MsgArg(st.name, st.nameLength)});
        raise_constructed_code(spec, kExitSetup);
        return 1;
    }
    ConstructedEffect& head = records[first];
    const std::int32_t* positions = numeric_positions(spec, dataSet, st, st.variables);
    if (positions == nullptr) return 1;
    head.contCount = n;
    head.contPositions = const_cast<std::int32_t*>(positions);
    auto* p = constructed_new<PolynomialSpec>(1);
    p->varCount = n;
    p->degree = written_degree(st.node);
    p->monomialDegree = written_monomial_degree(st.node, p->degree);
    fill_terms(p, positions);
    read_label_options(st.node, p);
    head.statementVarCount = n;
    double* buffer = constructed_new<double>(p->termCount);
    head.columnBuffer = buffer;
    head.polySpec = p;
    if (p->noSeparate != 0) {
        head.columnCount = head.bufferLength = p->termCount;
        zlevPolyLabel(spec, &head, st.name, st.nameLength);
        *made = 1;
        return 0;
    }
    for (std::int32_t m = 0; m < p->termCount; ++m) {
        ConstructedEffect& rec = records[first + m];
        rec.effectType = ConstructedType::Polynomial;
        rec.splitPart = 1;
        rec.laterPart = m >= 1 ? 1 : 0;
        rec.firstOfStatement = m == 0 ? 1 : 0;
        rec.groupIndex = first;
        rec.recordTotal = p->termCount;
        rec.contCount = term_degree(*p, m);
        rec.contPositions = const_cast<std::int32_t*>(term_entries(*p, m));
        rec.statementVarCount = n;
        rec.columnCount = rec.bufferLength = 1;
        rec.columnBuffer = buffer + m;
        rec.polySpec = p;
        zlevPolyLabel(spec, &rec, st.name, st.nameLength);
    }
    *made = p->termCount;
    return 0;
}

}  // namespace tavro
