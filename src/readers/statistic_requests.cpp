// The statistic request lists of the OUTPUT and BASELINE statements: which
// statistics become variables of the statement's data set, under which names,
// in a fixed order whatever the order of the options.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/model_spec.h"
#include "common/output_statistics.h"
#include "common/proc_context.h"
#include "common/records.h"
#include "common/statement_records.h"
#include "host/status.h"
#include "util/node_access.h"
#include "readers/reader_support.h"
#include "readers/statement_readers.h"
#include "generated/grammar_slots.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {
namespace {

namespace bs = slot::baseline;
namespace bf = flag::baseline;

// BASELINE's statistics in request-list order.
enum Stat : int {
    // The order matters beyond the list itself. select_baseline loops from kCumHaz to kUpperCumHaz
    // and takes s - kCumHaz and s - kMcf as array indexes, so the four members of each of those
    // groups must stay adjacent and in this order.
    kXbeta, kStdXbeta, kAtRisk, kSurvival, kStdErr, kLower, kUpper, kLowerHpd, kUpperHpd, kLogSurv, kLogLogs,
    kCumHaz, kStdCumHaz, kLowerCumHaz, kUpperCumHaz, kLowerHpdCumHaz, kUpperHpdCumHaz,
    kMcf, kStdMcf, kLowerMcf, kUpperMcf, kCif, kStdCif, kLowerCif, kUpperCif, kStatCount
};

// A statistic of a statement's request list: its code, which is also the
// option's slot; the option's text in the statement's messages; the prefix
// of the names that _ALL_ gives a per-parameter statistic (null: a
// statistic of one name).
struct StatInfo {
    int code;
    const char* option;
    const char* allPrefix;
};

// Indexed by Stat, so row i must describe enumerator i. The array size is fixed by kStatCount,
// which means a forgotten row at the end would compile and leave a null option text.
constexpr StatInfo kBaselineStats[kStatCount] = {
    {bs::kXbeta, "XBETA=", nullptr},
    {bs::kStdxbeta, "STDXBETA=", nullptr},
    {bs::kAtrisk, "ATRISK=", nullptr},
    {bs::kSurvival, "SURVIVAL=", nullptr},
    {bs::kStderr, "STDERR=", nullptr},
    {bs::kLower, "LOWER=", nullptr},
    {bs::kUpper, "UPPER=", nullptr},
    {bs::kLowerhpd, "LOWERHPD=", nullptr},
    {bs::kUpperhpd, "UPPERHPD=", nullptr},
    {bs::kLogsurv, "LOGSURV=", nullptr},
    {bs::kLoglogs, "LOGLOGS=", nullptr},
    {bs::kCumhaz, "CUMHAZ=", nullptr},
    {bs::kStdcumhaz, "STDCUMHAZ=", nullptr},
    {bs::kLowercumhaz, "LOWERCUMHAZ=", nullptr},
    {bs::kUppercumhaz, "UPPERCUMHAZ=", nullptr},
    {bs::kLowerhpdcumhaz, "LOWERHPDCUMHAZ=", nullptr},
    {bs::kUpperhpdcumhaz, "UPPERHPDCUMHAZ=", nullptr},
    {bs::kMcf, "CMF=", nullptr},
    {bs::kStdmcf, "STDCMF=", nullptr},
    {bs::kLowermcf, "LOWERCMF=", nullptr},
    {bs::kUppermcf, "UPPERCMF=", nullptr},
    {bs::kCif, "CIF=", nullptr},
    {bs::kStdcif, "STDCIF=", nullptr},
    {bs::kLowercif, "LOWERCIF=", nullptr},
    {bs::kUppercif, "UPPERCIF=", nullptr},
};

// OUTPUT's statistics in request-list order: the order of their table.
constexpr std::array<StatInfo, kOutputStatisticCount> output_stats() {
    std::array<StatInfo, kOutputStatisticCount> stats{};
    // Row i of the table becomes entry i here, while at() turns a statistic into an index by its
    // enumerator value. The two agree only as long as kOutputStatistics lists its rows in
    // enumerator order.
    for (std::size_t i = 0; i < kOutputStatisticCount; ++i)
        stats[i] = {kOutputStatistics[i].code, kOutputStatistics[i].option, kOutputStatistics[i].allPrefix};
    return stats;
}

constexpr std::array<StatInfo, kOutputStatisticCount> kOutputStats = output_stats();

// An OUTPUT statistic's place in the request list.
constexpr int at(OutputStatistic s) { return static_cast<int>(s); }

// The survival statistics that the estimator notes name, and the
// cumulative incidence, by place in a statement's list.
struct CurveStats {
    // These are indexes into the statement's own list, so BASELINE fills them from Stat and OUTPUT
    // from OutputStatistic, and estimator_notes can then treat both statements alike.
    int survival, logSurv, logLogs, cif;
};

// The CUMINT flag of each cumulative-hazard statistic of BASELINE.
constexpr int kCumIntFlag[4] = {bf::kCumint, bf::kStdcumint, bf::kLowercumint, bf::kUppercumint};

// What the selection decided for one statistic. The select methods fill it, the notes read it, and
// build turns each retained entry into one request; an entry left at its defaults produces
// nothing.
struct Pick {
    bool retained = false;
    bool named = false;   // the slot's first name is used
    bool cumint = false;  // the CUMINT form of a cumulative-hazard statistic
};

// A name of five characters that equals _ALL_ ignoring case.
bool is_all(const char* name) { return name != nullptr && std::strlen(name) == 5 && wzbcup(name, "_all_", 5) == 0; }

// Collects the picks for one statement and then writes them out as a request array. One of the
// select methods has to run before the notes and build, because those look only at what is
// retained.
class RequestBuilder {
public:
    RequestBuilder(ProcContext* ctx, const StatementNode* node, bool baseline)
        : ctx_(ctx), node_(node), baseline_(baseline), statement_(baseline ? "BASELINE" : "OUTPUT"),
          stats_(baseline ? std::span<const StatInfo>(kBaselineStats) : std::span<const StatInfo>(kOutputStats)),
          picks_(stats_.size()) {}

    int code(int s) const { return stats_[static_cast<std::size_t>(s)].code; }
    const char* option(int s) const { return stats_[static_cast<std::size_t>(s)].option; }
    bool given(int s) const { return slot_count(node_, code(s)) > 0; }
    // Null when the option was not given, which is_all accepts as not being _ALL_.
    const char* first_name(int s) const {
        char* const* names = slot_names(node_, code(s));
        return given(s) && names != nullptr ? names[0] : nullptr;
    }

    void keep_given(int s) {
        // Setting named here is sound because the option is known to be given, and build takes the
        // length of the first name of every named one-name statistic.
        if (given(s)) pick(s) = Pick{true, true, false};
    }
    // An added statistic keeps its own name when it was given.
    void add(int s) {
        // Leaving a retained entry alone is what preserves the user's name, so keep_given has to
        // come before add for the same statistic. With SURVIVAL=_ALL_ LOWER=lo, LOWER stays named
        // lo, while STDERR and UPPER are added without a name.
        if (!retained(s)) pick(s) = Pick{true, false, false};
    }
    void drop_with_message(int s) {
        // Nothing is said about an option the user did not write. The pick is left untouched, so
        // the statistic stays out of the list because it was never retained.
        if (!given(s)) return;
        xpmlog(msg::kIgnoredWithEventCode, {MsgArg(option(s)), MsgArg(statement_)});
    }
    bool retained(int s) const { return picks_[static_cast<std::size_t>(s)].retained; }
    Pick& pick(int s) { return picks_[static_cast<std::size_t>(s)]; }

    // A one-name statistic of OUTPUT given twice (its slot holds two names)
    // ends the step: which of the two variables was meant is not known. The
    // Cox fit's statistics are looked at first, then the Fine-Gray fit's
    // own.
    void refuse_repeated() const {
        // The first pass skips the rows marked FineGrayOnly and the second takes only those, which
        // fixes which repeated option is reported first. Per-parameter rows are skipped in both,
        // since several names are normal for them.
        for (const bool fineGray : {false, true}) {
            for (const OutputStatisticRow& row : kOutputStatistics) {
                const int s = at(row.statistic);
                if (row.perParameter() || (row.fits == StatisticFits::FineGrayOnly) != fineGray) continue;
                if (!given(s) || slot_count(node_, code(s)) < 2) continue;
                refuse_step(ctx_, kExitFatalUser, msg::kStatisticTwice, {MsgArg(option(s))});
            }
        }
    }

    // The statistics of the model's fit: under EVENTCODE= those of the Cox
    // fit alone are dropped with a note, and otherwise those of the
    // Fine-Gray fit alone are passed over.
    void select_output() {
        refuse_repeated();
        const bool fineGray = ctx_->model.competingRisks;
        for (const OutputStatisticRow& row : kOutputStatistics) {
            const int s = at(row.statistic);
            // The fit whose own statistics do not apply here. Rows that belong to both fits match
            // neither value and are therefore kept whenever they are given.
            const StatisticFits other = fineGray ? StatisticFits::CoxOnly : StatisticFits::FineGrayOnly;
            if (row.fits != other) keep_given(s);
            else if (fineGray) drop_with_message(s);
        }
    }

    // A note on the statistics asked for that (start, stop] input leaves
    // missing, naming their options.
    void counting_process_note() const {
        std::vector<const char*> options;
        for (const OutputStatisticRow& row : kOutputStatistics) {
            // Only retained statistics count, so an option already dropped by select_output is not
            // named a second time in this note.
            if (retained(at(row.statistic)) && !formed_for(row.statistic, ctx_->model.responseForm)) options.push_back(row.option);
        }
        if (options.empty()) return;
        std::string text;
        for (std::size_t i = 0; i < options.size(); ++i) {
            // The separator goes before each item but the first. Two options read "A and B"; three
            // read "A, B, and C", with the comma before "and" appearing only when there are more
            // than two.
            if (i > 0) text += i + 1 == options.size() ? (options.size() > 2 ? ", and " : " and ") : ", ";
            text += options[i];
        }
        const bool one = options.size() == 1;
        xpmlog(msg::kStatisticsNotForCountingProcess,
               {MsgArg(text.c_str()), MsgArg(one ? "is" : "are"), MsgArg(one ? "its variable is" : "their variables are")});
    }

    void select_baseline() {
        keep_given(kXbeta);
        keep_given(kStdXbeta);
        const bool bayes = ctx_->requests.bayes != nullptr;
        if (ctx_->model.competingRisks) {
            // With competing risks these are dropped with a note and the method returns early, so
            // none of the later survival, cumulative hazard or Bayes rules apply.
            for (int s : {kAtRisk, kSurvival, kStdErr, kLower, kUpper, kMcf, kStdMcf, kLowerMcf, kUpperMcf, kCumHaz,
                          kStdCumHaz, kLowerCumHaz, kUpperCumHaz}) {
                drop_with_message(s);
            }
            for (int s : {kStdCif, kLowerCif, kUpperCif}) keep_given(s);
            // CIF can be asked for as a bare flag or with a name. The bare flag, or the name
            // _ALL_, also brings in its standard error and limits; an ordinary name brings in CIF
            // alone, plus whichever companions were given themselves.
            if (statement_flag(node_, bf::kCif) || given(kCif)) {
                pick(kCif) = Pick{true, given(kCif), false};
                if (!given(kCif) || is_all(first_name(kCif))) {
                    for (int s : {kStdCif, kLowerCif, kUpperCif}) add(s);
                }
            }
            return;
        }
        // The companions are kept under their given names before SURVIVAL= is looked at, so that
        // the add calls below only fill in the ones still absent.
        for (int s : {kAtRisk, kStdErr, kLower, kUpper}) keep_given(s);
        if (bayes) {
            keep_given(kLowerHpd);
            keep_given(kUpperHpd);
        }
        // Direct adjustment retains the survival estimate even when SURVIVAL= was not written. It
        // is then unnamed and is treated like _ALL_, so the standard error and limits come along,
        // and the HPD limits too in a Bayes analysis.
        if (given(kSurvival) || ctx_->output.directAdjust != nullptr) {
            pick(kSurvival) = Pick{true, given(kSurvival), false};
            if (!given(kSurvival) || is_all(first_name(kSurvival))) {
                for (int s : {kStdErr, kLower, kUpper}) add(s);
                if (bayes) {
                    add(kLowerHpd);
                    add(kUpperHpd);
                }
            }
        }
        keep_given(kLogSurv);
        keep_given(kLogLogs);
        for (int s : {kMcf, kStdMcf, kLowerMcf, kUpperMcf}) {
            if (!given(s)) continue;
            if (bayes) {
                static constexpr const char* kMcfWords[] = {"MCF", "STDMCF", "LOWERMCF", "UPPERMCF"};
                // s - kMcf runs from 0 to 3 in step with kMcfWords; kLowerMcf, for example, gives
                // index 2 and "LOWERMCF".
                refuse_step(ctx_, kExitFatalUser, msg::kMcfInBayes, {MsgArg(kMcfWords[s - kMcf])});
            }
            keep_given(s);
        }
        if (retained(kMcf) && is_all(first_name(kMcf))) {
            for (int s : {kStdMcf, kLowerMcf, kUpperMcf}) add(s);
        }
        for (int s = kCumHaz; s <= kUpperCumHaz; ++s) {
            // Each cumulative-hazard statistic has its own CUMINT flag, so one may use that form
            // while another does not.
            if (given(s)) pick(s) = Pick{true, true, statement_flag(node_, kCumIntFlag[s - kCumHaz])};
        }
        if (bayes) {
            keep_given(kLowerHpdCumHaz);
            keep_given(kUpperHpdCumHaz);
        }
        if (retained(kCumHaz) && is_all(first_name(kCumHaz))) {
            const bool cumint = pick(kCumHaz).cumint;
            for (int s : {kStdCumHaz, kLowerCumHaz, kUpperCumHaz}) {
                // Written out instead of calling add, because add would clear cumint. Companions
                // brought in by CUMHAZ=_ALL_ take the form of CUMHAZ itself, whereas those the
                // user gave keep their own flag.
                if (!retained(s)) pick(s) = Pick{true, false, cumint};
            }
            if (bayes) {
                add(kLowerHpdCumHaz);
                add(kUpperHpdCumHaz);
            }
        }
    }

    // Note 782: statistics that DIRADJ does not adjust.
    void direct_adjust_note() {
        // The list of names is built in the shared report buffer, so whatever text was there
        // before is overwritten.
        if (!baseline_ || ctx_->output.directAdjust == nullptr) return;
        char* text = ctx_->report.textBuffer;
        text[0] = '\0';
        std::size_t used = 0;
        for (int s : {kXbeta, kStdXbeta, kMcf, kStdMcf, kLowerMcf, kUpperMcf, kCumHaz, kStdCumHaz, kLowerCumHaz,
                      kUpperCumHaz}) {
            if (!retained(s)) continue;
            const int n = std::snprintf(text + used, sizeof ctx_->report.textBuffer - used, "%s, ", option(s));
            // snprintf returns the length it would have written, not the length that fitted. The
            // clamp keeps used inside the buffer, so the next size, sizeof minus used, stays at
            // least 1 and cannot wrap around.
            if (n > 0) used = std::min(sizeof ctx_->report.textBuffer - 1, used + static_cast<std::size_t>(n));
        }
        if (used == 0) return;
        // Takes off the last comma and blank. XBETA= and STDXBETA= give "XBETA=, STDXBETA=, " with
        // 19 characters, which leaves used at 17.
        if (used > 2) used -= 2;
        text[used] = '\0';
        xpmlog(msg::kDirectAdjustStatistics,
               {MsgArg(static_cast<std::int32_t>(used)), MsgArg(text)});
    }

    // Notes on the survival estimator when it cannot be the product-limit one.
    void estimator_notes(CurveMethod requestedMethod) {
        const CurveStats c = baseline_ ? CurveStats{kSurvival, kLogSurv, kLogLogs, kCif}
                                       : CurveStats{at(OutputStatistic::Survival), at(OutputStatistic::LogSurv),
                                                    at(OutputStatistic::LogLogs), at(OutputStatistic::Cif)};
        const bool survival = retained(c.survival), logSurv = retained(c.logSurv), logLogs = retained(c.logLogs);
        const bool any = survival || logSurv || logLogs || (ctx_->model.competingRisks && retained(c.cif));
        if (!any) return;
        // With any other response form the product-limit estimator stays available unless
        // breslow_only says otherwise, so there is nothing to report.
        if (ctx_->model.responseForm != ResponseForm::CountingProcess && !breslow_only(ctx_)) return;
        const char* words[3];
        int n = 0;
        if (survival) words[n++] = option(c.survival);
        if (logSurv) words[n++] = option(c.logSurv);
        if (logLogs) words[n++] = option(c.logLogs);
        std::string text;
        if (n == 1) text = words[0];
        if (n == 2) text = std::string(words[0]) + " and " + words[1];
        if (n == 3) text = std::string(words[0]) + ", " + words[1] + ", and " + words[2];
        const bool productLimit = requestedMethod == CurveMethod::ProductLimit;
        // With WEIGHT or FREQ NOTRUNCATE the product limit falls back to
        // Breslow, which that note says, counting-process input or not.
        const bool fallback = productLimit && breslow_only(ctx_);
        if (ctx_->model.responseForm == ResponseForm::CountingProcess && !fallback) {
            xpmlog(msg::kCountingProcessEstimator, {MsgArg(text.c_str()), MsgArg(statement_)});
        } else if (ctx_->requests.weightPresent) {
            // Reached for input that is not counting process, or when the product limit falls
            // back. With WEIGHT a product-limit request draws a note and raises the return code to
            // a warning; a request for another method passes silently.
            if (productLimit) {
                xpmlog(msg::kWeightBreslow, {MsgArg(text.c_str()), MsgArg(statement_)});
                raise_return_code(ctx_, kExitWarning);
            }
        } else if (productLimit) {
            xpmlog(msg::kNoTruncateSurvival, {MsgArg(text.c_str()), MsgArg(statement_)});
        }
    }

    // Two passes over the picks: the first counts requests and name slots so each can be one
    // block, and the second fills them in list order. Returns the number of requests; with none,
    // head is null and nothing is allocated.
    std::int32_t build(StatisticRequest** head) {
        const std::int32_t p = ctx_->levelBlock.modelSpec != nullptr ? ctx_->levelBlock.modelSpec->columnCount : 0;
        auto is_list = [&](int s) { return stats_[static_cast<std::size_t>(s)].allPrefix != nullptr; };
        const int count = static_cast<int>(stats_.size());

        std::int32_t requests = 0;
        std::int64_t names = 0;
        for (int s = 0; s < count; ++s) {
            if (!retained(s)) continue;
            ++requests;
            // An upper bound for a per-parameter statistic, which may use fewer slots than p. At
            // least one is reserved even when the model has no columns.
            names += is_list(s) ? std::max<std::int64_t>(1, p) : 1;
        }
        *head = nullptr;
        if (requests == 0) return 0;

        auto* list = static_cast<StatisticRequest*>(
            vmalcp_handler(ctx_->host.procPool, sizeof(StatisticRequest) * static_cast<std::size_t>(requests), 0x3006));
        auto* slots = static_cast<StatisticName*>(
            vmalcp_handler(ctx_->host.procPool, sizeof(StatisticName) * static_cast<std::size_t>(names), 0x3006));
        const std::int32_t width = ctx_->options.maxNameLength > 0 ? ctx_->options.maxNameLength : 32;

        StatisticRequest* r = list;
        StatisticName* next = slots;
        for (int s = 0; s < count; ++s) {
            if (!retained(s)) continue;
            r->code = code(s);
            r->names = next;
            // names points at the next free slot in the shared block, and next advances only by
            // the names really written, so each request's names lie together.
            r->nameCount = 0;
            if (is_list(s)) {
                const std::int64_t given = slot_count(node_, code(s));
                char* const* text = slot_names(node_, code(s));
                // _ALL_ makes one name per model column from the prefix and the parameter name,
                // cut to width characters. With a width of 32, a prefix of 6 and a parameter name
                // of 30, the last 4 characters are lost.
                if (is_all(text[0])) {
                    const char* prefix = stats_[static_cast<std::size_t>(s)].allPrefix;
                    for (std::int32_t j = 0; j < p; ++j) {
                        auto* buffer = static_cast<char*>(vmalcp_handler(ctx_->host.procPool, static_cast<std::size_t>(width) + 1, 0x3006));
                        const ParameterName* name = ctx_->design.parameterNames != nullptr ? &ctx_->design.parameterNames[j] : nullptr;
                        std::snprintf(buffer, static_cast<std::size_t>(width) + 1, "%s%.*s", prefix,
                                      name != nullptr ? static_cast<int>(name->length) : 0,
                                      name != nullptr && name->text != nullptr ? name->text : "");
                        *next++ = StatisticName{static_cast<std::int64_t>(std::strlen(buffer)), buffer};
                    }
                    r->nameCount = p;
                } else {
                    // Surplus names are reported and ignored: 5 names for 3 parameters use the
                    // first 3. With fewer names than parameters, only the first parameters get a
                    // variable, and nothing is reported.
                    const std::int64_t used = std::min<std::int64_t>(given, p);
                    if (given > p)
                        xpmlog(msg::kMoreNamesThanParameters,
                               {MsgArg(option(s)), MsgArg(static_cast<long long>(given)), MsgArg(p), MsgArg(p)});
                    // The text is not copied. The request points at the statement node's strings,
                    // so the node must live as long as the request list.
                    for (std::int64_t j = 0; j < used; ++j) {
                        *next++ = StatisticName{static_cast<std::int64_t>(std::strlen(text[j])), text[j]};
                    }
                    r->nameCount = static_cast<std::int32_t>(used);
                }
            } else {
                // An added statistic keeps a null text and length 0, which marks it as having no
                // name from the user.
                StatisticName n{0, nullptr};
                if (pick(s).named) {
                    n.text = first_name(s);
                    n.length = static_cast<std::int64_t>(std::strlen(n.text));
                }
                // The CUMINT form is carried in the length: a 6-character name becomes 106 and an
                // unnamed statistic 100. The length of such an entry is therefore not the length
                // of its text.
                if (pick(s).cumint) n.length += 100;
                *next++ = n;
            }
            ++r;
        }
        *head = list;
        return requests;
    }

private:
    ProcContext* ctx_;
    const StatementNode* node_;
    bool baseline_;
    const char* statement_;
    // Must stay declared before picks_, whose size is taken from stats_ in the constructor;
    // members are initialized in declaration order.
    std::span<const StatInfo> stats_;
    std::vector<Pick> picks_;
};

}  // namespace

std::int32_t build_statistic_requests(ProcContext* ctx, const StatementNode* node, int kind,
                                      CurveMethod requestedMethod, StatisticRequest** head) {
    const bool baseline = kind == kReadBaseline;
    // The notes follow the selection because they report what was retained, and build comes last
    // because it turns the final picks into requests.
    RequestBuilder b(ctx, node, baseline);
    if (baseline) {
        b.select_baseline();
        b.direct_adjust_note();
    } else {
        b.select_output();
        b.counting_process_note();
    }
    b.estimator_notes(requestedMethod);
    return b.build(head);
}

}  // namespace tavro
