#include "bayes/initial_values.h"

#include <algorithm>
#include <vector>

#include "bayes/bayes_end.h"
#include "bayes/bayes_names.h"
#include "bayes/bayes_run.h"
#include "bayes/log_posterior.h"
#include "bayes/priors/zellner_prior.h"
#include "common/proc_context.h"
#include "common/statement_records.h"
#include "data/piecewise_data.h"
#include "host/data_set.h"
#include "host/messages.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/status.h"
#include "mcmc/metropolis.h"
#include "rng/random_stream.h"
#include "rng/variates.h"
#include "tables/table_printing.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kFewChains = 10;     // up to this many chains start at fixed spreads
constexpr double kRandomStartWidth = 16.0;  // more: uniform within +- 8 spreads

// Places the data set at the first observation of the current group: false
// when under BY processing it has none.
bool position(ProcContext* ctx, DataSet* ds) {
    if (ctx->options.byVariableCount == 0) {
        xbyrwnd(ds, kRewindGroup);
        return true;
    }
    return xbysync(ctx->options.inputData, ds) == 0;
}

// Whether a chain can start from start (n values): a missing value is
// message 540 (returnCode 112 with the Gelman-Rubin chains, gelman set,
// else as refuse_missing_start sets it), a hazard below kLeastHazard the
// error that names it (112).
bool usable_start(ProcContext* ctx, const double* start, std::int32_t n, bool gelman) {
    if (wzmisn(start, n) == 0) return !refuse_small_hazard(ctx, start);
    if (gelman) {
        stop_group(ctx, kExitImproperPosterior, msg::kInitialValuesMissing);
    } else {
        refuse_missing_start(ctx);
    }
    return false;
}

}  // namespace

RandomStream* bayes_stream(ProcContext* ctx) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    if (setup.stream != nullptr) return setup.stream;
    setup.stream = zrndalo(b->seed);
    if (b->seed == 0 && setup.stream != nullptr) {
        const auto seed = static_cast<long long>(setup.stream->seed);
        xpmlog(msg::kBayesSeedChosen, {MsgArg(seed), MsgArg(seed)});
    }
    return setup.stream;
}

std::int64_t initial_observations(ProcContext* ctx) {
    DataSet* ds = ctx->requests.bayes->initialData;
    if (!position(ctx, ds)) {
        const char* name = dataset_name(ds);
        stop_group(ctx, kExitGroupUnfit, msg::kInitialNoGroup, {MsgArg(name != nullptr ? name : "")});
        return -1;
    }
    std::int64_t count = 0;
    while (next_group_observation(ds) != 0) ++count;
    return count;
}

bool read_initial_row(ProcContext* ctx, std::int64_t k, double* raw) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    DataSet* ds = b->initialData;
    if (!position(ctx, ds)) return false;
    for (std::int64_t i = 0; i < k; ++i)
        if (next_group_observation(ds) == 0) return false;
    if (next_group_observation(ds) == 0) return false;
    xyvget(setup.initialReader, raw);
    return true;
}

bool read_initial_observation(ProcContext* ctx, std::int64_t k, double* target) {
    const BayesRecord* b = ctx->requests.bayes;
    BayesSetup& setup = *ctx->bayesSetup;
    // The raw row holds the step's baseline values (initialLead of them)
    // and then the step's parameters; its own buffer, since a group's row
    // may be longer than the sampled vector. The group's J baseline values
    // are the leading ones. Zellner's Tau, when sampled, follows the step's
    // parameters in the raw row and the group's in the vector.
    const std::int32_t lead = setup.initialLead, count = step_parameter_count(ctx), J = group_piece_count(ctx);
    std::vector<double> raw(static_cast<std::size_t>(lead + count) + 1, missing_value());
    if (!read_initial_row(ctx, k, raw.data())) return false;
    for (std::int32_t j = 0; j < J; ++j) target[j] = j < lead ? raw[static_cast<std::size_t>(j)] : missing_value();
    copySync(ctx, raw.data() + lead, target + J);
    if (tau_sampled(*b)) target[J + ctx->design.parameterCount] = raw[static_cast<std::size_t>(lead + count)];
    return true;
}

bool read_initial_starts(ProcContext* ctx, std::int32_t n, InitialStartReader read, double* first, ExtraChains* chains) {
    std::fill(first, first + n, missing_value());
    const std::int64_t observations = initial_observations(ctx);
    if (observations < 0) return false;
    if (observations > 0) read(ctx, 0, first);
    // The first observation starts the first chain, with or without the
    // Gelman-Rubin chains: it is checked first, as a single chain's start.
    if ((observations > 0 || chains == nullptr) && !usable_start(ctx, first, n, chains != nullptr)) return false;
    if (chains == nullptr) return true;
    if (observations < 2) {
        stop_group(ctx, kExitImproperPosterior, msg::kGelmanInitialTooFew, {MsgArg(static_cast<long long>(observations))});
        return false;
    }
    chains->chainCount = static_cast<std::int32_t>(observations);
    chains->chainStarts = pool_new<double>(ctx->host.groupPool, observations * n);
    std::copy(first, first + n, chains->chainStarts);
    for (std::int64_t k = 1; k < observations; ++k) {
        double* start = chains->chainStarts + k * n;
        std::fill(start, start + n, missing_value());
        read(ctx, k, start);
        if (!usable_start(ctx, start, n, true)) return false;
    }
    return true;
}

void refuse_missing_start(ProcContext* ctx) {
    xpmlog(msg::kInitialValuesMissing);
    // A missing start: kExitSetup, unless a refused start already raised
    // kExitImproperPosterior or more.
    if (ctx->returnCode < kExitImproperPosterior) ctx->returnCode = kExitSetup;
}

double chain_start_spread(std::int32_t k, std::int32_t count, RandomStream* stream) {
    if (count > kFewChains) return (zrndmt(stream) - 0.5) * kRandomStartWidth;
    return k % 2 == 1 ? -(2.0 + (k + 1) / 2) : 2.0 + k / 2;
}

void print_initial_values(ProcContext* ctx, BayesRun& run, const std::vector<double>& rows) {
    if (run.initialValuesObject == nullptr) return;
    const std::size_t stride = static_cast<std::size_t>(run.parameterTotal) + 1;
    const std::int32_t chains = static_cast<std::int32_t>(rows.size() / stride), kept = run.chain;
    char title[128];
    const std::int32_t length =
        xpmstr(title, sizeof title, chains > 1 ? msg::label::kInitialValuesChainsTitle : msg::label::kInitialValuesChainTitle);
    begin_table(ctx, run.initialValuesObject, "Stat.Tavro.InitialValues", {{"Title", title, length}});
    for (std::int32_t k = 0; k < chains; ++k) {
        run.chain = k + 1;
        std::copy(rows.begin() + static_cast<std::ptrdiff_t>(k * stride), rows.begin() + static_cast<std::ptrdiff_t>((k + 1) * stride),
                  run.initialRow);
        add_table_row(run.initialValuesObject);
    }
    finish_table(ctx, run.initialValuesObject);
    run.chain = kept;
}

}  // namespace tavro
