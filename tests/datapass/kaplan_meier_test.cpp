// The product-limit estimator: hand-worked cases, and survfit of R's survival
// package on lung, veteran and colon (tests/reference/datapass/reference.R)
// with weights, frequencies, entry times, the hazard form and the censoring
// curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/records.h"
#include "data/kaplan_meier.h"
#include "host/services.h"
#include "support/module_fixture.h"
#include "support/reference_csv.h"
#include "util/host_helpers.h"

namespace tavro::testing_support {
namespace {

struct WorkRow {
    double time;
    double status;
    double frequency = 1.0;
    double weight = 1.0;
    double entry = 0.0;
};

class KaplanMeierTest : public ModuleTest {
protected:
    void SetUp() override {
        openStep();
        ctx_ = std::make_unique<ProcContext>();
        ctx = ctx_.get();
        ctx->requests.kaplanMeier = &km_;
        ASSERT_GE(open_utility_file(&km_.kmWorkFile), 0);
        ASSERT_GE(open_utility_file(&output_), 0);
    }

    // Writes the rows, latest time first, after `skip` bytes of other rows;
    // installs the estimator, runs it with the output after `outSkip` bytes,
    // and returns the records (D of them, plus the closing one when reversed).
    std::vector<KmEstimateRecord> estimate(std::vector<WorkRow> rows, std::int32_t eventCode, std::int32_t reverse = 0,
                                           std::int64_t skip = 0, std::int64_t outSkip = 0) {
        std::stable_sort(rows.begin(), rows.end(), [](const WorkRow& a, const WorkRow& b) { return a.time > b.time; });
        const KmWorkLayout layout = km_work_layout(ctx);
        xcpoint(km_.kmWorkFile, kFileEmpty);
        const std::vector<char> filler(static_cast<std::size_t>(std::max<std::int64_t>({skip, outSkip, 1})), '\x7f');
        xcwrite(km_.kmWorkFile, filler.data(), skip);
        std::vector<char> bytes(static_cast<std::size_t>(layout.bytes()), '\x55');  // ID bytes: anything
        for (const WorkRow& r : rows) {
            const double values[5] = {r.time, r.status, r.frequency, r.weight, r.entry};
            std::copy_n(reinterpret_cast<const char*>(values), 8 * layout.doubles(), bytes.data());
            xcwrite(km_.kmWorkFile, bytes.data(), layout.bytes());
        }
        xcpoint(output_, kFileEmpty);
        xcwrite(output_, filler.data(), outSkip);
        tvgkm(ctx);
        std::int64_t count = -1;
        km_.kmEstimator(ctx, km_.kmWorkFile, output_, static_cast<std::int64_t>(rows.size()), eventCode, reverse,
                        static_cast<double>(skip), static_cast<double>(outSkip), &count);
        std::vector<KmEstimateRecord> out(static_cast<std::size_t>(count + (reverse == 1 ? 1 : 0)));
        xcpntd(output_, static_cast<double>(outSkip));
        if (!out.empty()) xcread(output_, out.data(), static_cast<std::int64_t>(out.size() * sizeof(KmEstimateRecord)));
        return out;
    }

    std::unique_ptr<ProcContext> ctx_;
    KaplanMeierRecord km_{};
    SeqFile* output_ = nullptr;
};

void expect_record(const KmEstimateRecord& r, double t, double d, double n, double s) {
    EXPECT_DOUBLE_EQ(r.time, t);
    EXPECT_DOUBLE_EQ(r.events, d);
    EXPECT_DOUBLE_EQ(r.atRisk, n);
    EXPECT_DOUBLE_EQ(r.survival, s);
}

TEST_F(KaplanMeierTest, TiedEventsAndCensoringAfterThem) {
    // The censored row at 3 is not at risk at 5.
    const auto r = estimate({{5, 1}, {5, 1}, {3, 0}}, 1);
    ASSERT_EQ(r.size(), 1u);
    expect_record(r[0], 5, 2, 2, 0);
}

TEST_F(KaplanMeierTest, RecordsStandInIncreasingTime) {
    const std::vector<WorkRow> rows = {{4, 0}, {3, 1}, {3, 0}, {1, 1}};
    auto r = estimate(rows, 1);
    ASSERT_EQ(r.size(), 2u);
    expect_record(r[0], 1, 1, 4, 0.75);
    expect_record(r[1], 3, 1, 3, 0.5);
    // Positions inside longer files: the rows after 24 bytes, the records
    // after 40.
    r = estimate(rows, 1, 0, 24, 40);
    ASSERT_EQ(r.size(), 2u);
    expect_record(r[1], 3, 1, 3, 0.5);
    // Event code 0: the censored rows are the events.
    r = estimate(rows, 0);
    ASSERT_EQ(r.size(), 2u);
    expect_record(r[0], 3, 1, 3, 2.0 / 3.0);
    expect_record(r[1], 4, 1, 1, 0);
}

TEST_F(KaplanMeierTest, ReversedRecordsEndWithTheOrigin) {
    auto r = estimate({{4, 0, 2}, {3, 1}, {3, 0}, {1, 1, 1, 0.5}}, 1, 1);
    ASSERT_EQ(r.size(), 3u);
    expect_record(r[0], 3, 1, 4, (1 - 0.5 / 4.5) * 0.75);
    expect_record(r[1], 1, 0.5, 4.5, 1 - 0.5 / 4.5);
    expect_record(r[2], 0, 0, 4.5, 1);
    // No event time: only the origin, at risk the total weight.
    r = estimate({{4, 0}, {2, 0, 3}}, 1, 1);
    ASSERT_EQ(r.size(), 1u);
    expect_record(r[0], 0, 0, 4, 1);
    r = estimate({}, 1, 1);
    ASSERT_EQ(r.size(), 1u);
    expect_record(r[0], 0, 0, 0, 1);
}

TEST_F(KaplanMeierTest, HazardFormAndEventCodes) {
    ctx->model.censorCurveMethod = CensorCurve::Breslow;
    auto r = estimate({{4, 0}, {3, 1}, {3, 0}, {1, 1}}, 1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_DOUBLE_EQ(r[0].survival, std::exp(-0.25));
    EXPECT_DOUBLE_EQ(r[1].survival, std::exp(-0.25 - 1.0 / 3.0));
    // Under EVENTCODE= the hazard form follows ESTIMATOR=; a status is
    // compared by its integer part.
    ctx->model.censorCurveMethod = CensorCurve::ProductLimit;
    ctx->model.competingRisks = true;
    r = estimate({{4, 2.5}, {3, 1}, {3, 2}, {1, 2.9}}, 2);
    ASSERT_EQ(r.size(), 3u);
    expect_record(r[2], 4, 1, 1, 0);
    ctx->options.cifEstimator = CifEstimator::Breslow;
    r = estimate({{4, 2.5}, {3, 1}, {3, 2}, {1, 2.9}}, 2);
    EXPECT_DOUBLE_EQ(r[0].survival, std::exp(-0.25));
}

TEST_F(KaplanMeierTest, IdBytesOfTheAggregateRowsAreSkipped) {
    ctx->model.competingRisks = true;
    ctx->options.covarianceOptions = CovarianceOptions::Sandwich | CovarianceOptions::Aggregate;
    ctx->data.idWidth = 16;
    ASSERT_EQ(km_work_layout(ctx).bytes(), 48);
    const auto r = estimate({{4, 0}, {3, 1}, {3, 0}, {1, 1}}, 1);
    ASSERT_EQ(r.size(), 2u);
    expect_record(r[1], 3, 1, 3, 0.5);
}

TEST_F(KaplanMeierTest, EntryTimesLeaveLateEntrantsOutOfEarlyRiskSets) {
    ctx->model.responseForm = ResponseForm::EntryTime;
    // Entry 2, exit 6: at risk at 4, not at 2 (nor is a row entered at 4 at 4).
    auto r = estimate({{6, 0, 1, 1, 2}, {4, 1, 1, 1, 0}, {4, 0, 1, 1, 4}, {2, 1, 1, 1, 0}, {5, 1, 2, 1, 1}}, 1, 1);
    ASSERT_EQ(r.size(), 4u);
    expect_record(r[0], 5, 2, 3, 0.75 * 0.75 * (1 - 2.0 / 3));
    expect_record(r[1], 4, 1, 4, 0.75 * 0.75);
    expect_record(r[2], 2, 1, 4, 0.75);
    expect_record(r[3], 0, 0, 4, 1);  // the n of the smallest event time
    ASSERT_NE(km_.kmEventFile, nullptr);
    // Without events the reversed form holds the origin with n = 0.
    r = estimate({{6, 0, 1, 1, 2}}, 1, 1);
    ASSERT_EQ(r.size(), 1u);
    expect_record(r[0], 0, 0, 0, 1);
}

// ---------------------------------------------------------------- R's survfit

double cell(const CsvRow& row, const std::string& name) { return std::stod(row.at(name)); }

struct ReferenceCase {
    const char* name;
    const char* set;
    const char* stratum;
    std::int32_t eventCode;
    bool hazard;
    // The rows of a data-set line: time, status, frequency, weight, entry.
    WorkRow (*row)(const CsvRow&);
};

WorkRow lung_row(const CsvRow& d) { return {cell(d, "time"), cell(d, "status") == 2 ? 1.0 : 0.0}; }
WorkRow lung_weighted(const CsvRow& d) {
    WorkRow r = lung_row(d);
    r.weight = cell(d, "age") / 50;
    return r;
}
WorkRow lung_age_scale(const CsvRow& d) {
    WorkRow r = lung_row(d);
    r.entry = cell(d, "age") * 365.25;
    r.time += r.entry;
    return r;
}
WorkRow veteran_entry(const CsvRow& d) {
    const double entry = cell(d, "diagtime") * 30.4375;
    return {entry + cell(d, "time"), cell(d, "status"), 1.0, 1.0, entry};
}
WorkRow veteran_weighted_entry(const CsvRow& d) {
    WorkRow r = veteran_entry(d);
    r.weight = cell(d, "karno") / 50;
    return r;
}
WorkRow colon_freq(const CsvRow& d) {
    return {cell(d, "time"), cell(d, "status"), 1.0 + std::fmod(cell(d, "id"), 3.0)};
}

const ReferenceCase kReferenceCases[] = {
    {"lung", "lung", "sex", 1, false, lung_row},
    {"lung_weight", "lung", "sex", 1, false, lung_weighted},
    {"lung_hazard", "lung", "sex", 1, true, lung_weighted},
    {"lung_censoring", "lung", "sex", 0, false, lung_row},
    {"lung_agescale", "lung", "sex", 1, false, lung_age_scale},
    {"veteran_entry", "veteran", "celltype", 1, false, veteran_weighted_entry},
    {"veteran_entry_hazard", "veteran", "celltype", 1, true, veteran_entry},
    {"colon_freq", "colon", "rx", 1, false, colon_freq},
};

// survfit sums the same weights in another order and forms the same
// products: the counts agree to a few ulps of the totals (at most ~2000 terms
// of one sign), and the estimate, a product of at most ~200 factors each
// rounded once, to ~200 ulps; 1e-11 relative leaves room for both. Where the
// last rows at risk all fail (d = n) the estimate is 0 exactly here, while
// survfit, whose running risk set is a difference of sums, may leave a few
// ulps of its largest total (-9e-20 on veteran): survival, a probability,
// is also allowed 1e-15 absolute.
void expect_close(double actual, double expected, const std::string& what, double absolute = 0.0) {
    EXPECT_NEAR(actual, expected, 1e-11 * std::fabs(expected) + absolute) << what;
}

TEST_F(KaplanMeierTest, EqualsSurvfitPerStratum) {
    const auto reference = read_reference_csv("datapass", "km.csv");
    for (const ReferenceCase& c : kReferenceCases) {
        const auto data = read_reference_csv("datapass", std::string(c.set) + ".csv");
        ctx->model.responseForm = c.row(data[0]).entry != 0.0 ? ResponseForm::EntryTime : ResponseForm::Time;
        ctx->model.censorCurveMethod = c.hazard ? CensorCurve::Breslow : CensorCurve::ProductLimit;
        std::vector<std::string> strata;
        for (const CsvRow& d : data)
            if (std::find(strata.begin(), strata.end(), d.at(c.stratum)) == strata.end()) strata.push_back(d.at(c.stratum));
        std::size_t checked = 0;
        for (const std::string& s : strata) {
            std::vector<WorkRow> rows;
            for (const CsvRow& d : data)
                if (d.at(c.stratum) == s) rows.push_back(c.row(d));
            const auto records = estimate(rows, c.eventCode);
            std::vector<const CsvRow*> expected;
            for (const CsvRow& e : reference)
                if (e.at("case") == c.name && e.at("stratum") == s) expected.push_back(&e);
            ASSERT_EQ(records.size(), expected.size()) << c.name << " " << s;
            for (std::size_t i = 0; i < records.size(); ++i) {
                const std::string what = std::string(c.name) + " " + s + " at " + expected[i]->at("time");
                EXPECT_EQ(records[i].time, cell(*expected[i], "time")) << what;
                expect_close(records[i].events, cell(*expected[i], "n_event"), what);
                expect_close(records[i].atRisk, cell(*expected[i], "n_risk"), what);
                expect_close(records[i].survival, cell(*expected[i], "surv"), what, 1e-15);
            }
            checked += records.size();
        }
        EXPECT_GT(checked, 20u) << c.name;
    }
}

}  // namespace
}  // namespace tavro::testing_support
