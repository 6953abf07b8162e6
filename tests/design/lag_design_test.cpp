// LAG designs on small subject-by-period tables worked by hand: subjects
// and their numbering, the design tables, the lagged level and columns of
// each observation, DESIGNROLE= control subjects, and the set-up errors.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "design/constructed_columns.h"
#include "design/data_access.h"
#include "design/lag_design.h"
#include "host/missing.h"
#include "support/module_fixture.h"

namespace tavro {
namespace {

// CLASS positions of the test model: the lagged variable x, the PERIOD
// variable, the WITHIN variables a and b; analysis variable 0 is the
// DESIGNROLE variable r. Observations give level indices (-1 missing);
// the level of index l has the formatted value "l" and the observation
// reader finds it among the levels as the design does.
constexpr std::int32_t kX = 0, kPeriod = 1, kA = 2, kB = 3;
constexpr std::int32_t kClassCount = 4;
constexpr std::int32_t kLevelWidth = 4;
constexpr std::int32_t kMostLevels = 5;

struct Obs {
    std::int32_t a;
    std::int32_t b;
    std::int32_t period;
    std::int32_t x;
    double role = 1.0;
    double response = 1.0;
};

const std::vector<Obs>* g_obs = nullptr;
std::size_t g_next = 0;
const Obs* g_current = nullptr;

std::int32_t init_obs(LevelBlock*) {
    g_next = 0;
    return 0;
}

std::int32_t next_obs(LevelBlock* lb) {
    if (g_obs == nullptr || g_next >= g_obs->size()) return 0;
    g_current = &(*g_obs)[g_next++];
    // As the observation reader would leave them, for the tests that read
    // the lagged level without it.
    const Obs& o = *g_current;
    lb->levelIndices[kX] = o.x;
    lb->levelIndices[kPeriod] = o.period;
    lb->levelIndices[kA] = o.a;
    lb->levelIndices[kB] = o.b;
    lb->contValues[0] = o.role;
    return 1;
}

// The formatted value of level index l: its digit, "." for a value that is
// no level.
void format_level(std::int32_t l, char* out) {
    std::memset(out, ' ', kLevelWidth);
    out[0] = l >= 0 ? static_cast<char>('0' + l) : '.';
}

// The values callback: the DESIGNROLE value ("z"), the formatted CLASS
// values ("c") and the response ("y") of the current observation.
std::int32_t values_obs(LevelBlock*, const char* letters, ...) {
    const Obs& o = *g_current;
    va_list args;
    va_start(args, letters);
    for (const char* l = letters; *l != '\0'; ++l) {
        void* buffer = va_arg(args, void*);
        if (buffer == nullptr) continue;
        if (*l == 'z') static_cast<double*>(buffer)[0] = o.role;
        if (*l == 'y') *static_cast<double*>(buffer) = o.response;
        if (*l == 'c') {
            char** text = static_cast<char**>(buffer);
            const std::int32_t levels[kClassCount] = {o.x, o.period, o.a, o.b};
            for (std::int32_t i = 0; i < kClassCount; ++i) format_level(levels[i], text[i]);
        }
    }
    va_end(args);
    return 1;
}

class LagDesignTest : public testing_support::ModuleTest {
protected:
    void SetUp() override {
        openStep();
        holder.pool = xmpoolc(0, 1024, 4098);
        configure();
    }

    // The model, design block and LAG effect of the tests, afresh.
    void configure() {
        lag = LagSpec{};
        controls = SubjectSet{};
        for (ClassVarRecord& v : classVars) v = ClassVarRecord{};
        role = ClassVarRecord{};
        spec = ModelSpec{};
        lb.dataSet = &holder;
        lb.modelSpec = &spec;
        lb.timeVariableCount = 1;
        lb.levelIndices = levels;
        lb.contValues = cont;
        for (std::int32_t i = 0; i < kClassCount; ++i) textCells[i] = text[i];
        lb.classText = textCells;
        for (std::int32_t l = 0; l < kMostLevels; ++l) {
            format_level(l, levelTexts[l]);
            levelCells[l] = levelTexts[l];
            sortedIndex[l] = l;
        }
        lb.byInitCallback = &init_obs;
        lb.byNextCallback = &next_obs;
        lb.valuesFn = &values_obs;
        spec.classVarCount = kClassCount;
        spec.classVars = classVars;
        for (std::int32_t i = 0; i < kClassCount; ++i) {
            ClassVarRecord& v = classVars[i];
            v.variable = &classDescriptor;
            v.levelCount = kMostLevels;
            v.levelNameWidth = kLevelWidth;
            v.keepBlanks = 1;
            v.levels = levelCells;
            v.sortedLevels = levelCells;
            v.sortedIndex = sortedIndex;
        }
        spec.variableCount = 1;
        spec.variables = &role;
        role.variable = &roleDescriptor;
        classVars[kX].levelCount = 2;
        classVars[kX].coding = ClassCoding::Reference;
        classVars[kX].reference = static_cast<ReferenceLevel>(1);
        lag.lagCount = 1;
        lag.withinCount = 1;
        lag.withinVars = within;
        lag.lagVar = kX;
        lag.periodVar = kPeriod;
        lag.roleVar = -1;
        lag.currentLevel = kLagLevelMissing;
        effect.name = "l";
        effect.nameLength = 1;
        effect.effectType = ConstructedType::Lag;
        effect.lagSpec = &lag;
        effect.columnBuffer = columns;
        effect.bufferLength = 2;
    }

    void setData(const std::vector<Obs>& obs) {
        data = obs;
        g_obs = &data;
        g_next = 0;
    }

    void withRole() {
        lag.roleVar = 0;
        lag.controlSubjects = &controls;
    }

    std::int32_t build() {
        if (lag.withinCount >= 2 || lag.roleVar >= 0) {
            LagSpec* specs[] = {&lag};
            zlevLevelizeLagWithin(&lb, 1, specs);
        }
        return zlevLagDesignCreate(&lb, &lag, &effect, nullptr, nullptr);
    }

    static std::vector<std::int32_t> table(const SubjectSet& set, std::int32_t periods) {
        return {set.design, set.design + set.subjectCount * periods};
    }

    // The LAG columns of every observation, in data order, as the
    // constructed-effect columns evaluate them.
    std::vector<std::vector<double>> columnsOfEachObservation() {
        std::vector<std::vector<double>> out;
        init_obs(&lb);
        while (next_obs(&lb) != 0) {
            zlevGetEftVarCols(&lb, &effect);
            out.emplace_back(columns, columns + effect.bufferLength);
            EXPECT_EQ(lag.currentLevel, kLagLevelMissing);
        }
        return out;
    }

    DataSetHolder holder{};
    LevelBlock lb{};
    ModelSpec spec{};
    ClassVarRecord classVars[4]{};
    ClassVarRecord role{};
    VariableDescriptor roleDescriptor{1, 8, 1, "r", 1, 1, nullptr, 0, {}, 0, 0, 0};
    std::int32_t levels[kClassCount]{};
    char text[kClassCount][kLevelWidth]{};
    char* textCells[kClassCount]{};
    char levelTexts[kMostLevels][kLevelWidth]{};
    char* levelCells[kMostLevels]{};
    std::int32_t sortedIndex[kMostLevels]{};
    VariableDescriptor classDescriptor{1, 8, 1, "c", 1, 1, nullptr, 0, {}, 0, 0, 0};
    double cont[1]{};
    std::int32_t within[2]{kA, kB};
    LagSpec lag{};
    SubjectSet controls{};
    ConstructedEffect effect{};
    double columns[4]{};
    std::vector<Obs> data;
};

constexpr double M = -1.0;  // stands for a missing column below

void expect_columns(const std::vector<std::vector<double>>& got, const std::vector<std::vector<double>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        for (std::size_t c = 0; c < want[i].size(); ++c) {
            if (want[i][c] == M) EXPECT_TRUE(is_missing(got[i][c])) << "observation " << i << " column " << c;
            else EXPECT_EQ(got[i][c], want[i][c]) << "observation " << i << " column " << c;
        }
    }
}

// One WITHIN variable of four levels (the fourth never observed), three
// periods, NLAG=1: the subjects are the levels; a subject without an
// observation in the previous period, or whose lagged value was missing
// there, gets missing columns; the first period gets zeros.
TEST_F(LagDesignTest, OneWithinVariableNlagOne) {
    classVars[kA].levelCount = 4;
    lag.periodCount = 3;
    setData({{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 2, 0}, {1, 0, 0, 1}, {1, 0, 2, 1}, {2, 0, 1, -1}, {2, 0, 2, 0},
              {-1, 0, 1, 0}, {1, 0, -1, 0}});
    ASSERT_EQ(build(), kLagDesignBuilt) << log();
    EXPECT_EQ(lag.subjects.subjectTree, nullptr);
    ASSERT_EQ(lag.subjects.subjectCount, 4);
    EXPECT_EQ(table(lag.subjects, 3), (std::vector<std::int32_t>{1, 2, 1, 2, 0, 2, 0, 0, 1, 0, 0, 0}));

    expect_columns(columnsOfEachObservation(), {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {M, M}, {M, M}, {M, M}, {M, M}, {0, 0}});

    // Full rank, reference level 2 of x: level 1 codes as 1, level 2 as 0.
    spec.flags = kSpecFullRank;
    expect_columns(columnsOfEachObservation(), {{0}, {1}, {0}, {0}, {M}, {M}, {M}, {M}, {0}});
}

// NLAG=2 over four periods: periods 1 and 2 give zeros, period p looks at
// p - 2.
TEST_F(LagDesignTest, NlagTwoLooksTwoPeriodsBack) {
    classVars[kA].levelCount = 2;
    lag.lagCount = 2;
    lag.periodCount = 4;
    setData({{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 3, 1}, {1, 0, 1, 1}, {1, 0, 2, 0}, {1, 0, 3, 0}});
    ASSERT_EQ(build(), kLagDesignBuilt) << log();
    EXPECT_EQ(table(lag.subjects, 4), (std::vector<std::int32_t>{2, 1, 1, 2, 0, 2, 1, 1}));
    expect_columns(columnsOfEachObservation(), {{0, 0}, {0, 0}, {0, 1}, {1, 0}, {0, 0}, {M, M}, {0, 1}});
    // Through the observation reader, which computes the lagged level once
    // the design is present.
    spec.constructedEffects = &effect;
    spec.constructedCount = 1;
    spec.lagPresent = 1;
    std::vector<std::vector<double>> read;
    double response = 0.0;
    init_obs(&lb);
    while (next_obs(&lb) != 0) {
        for (std::int32_t& l : levels) l = -9;  // the reader sets them again
        zlevrgd(&lb, &response, nullptr, nullptr);
        zlevGetEftVarCols(&lb, &effect);
        read.emplace_back(columns, columns + 2);
    }
    expect_columns(read, {{0, 0}, {0, 0}, {0, 1}, {1, 0}, {0, 0}, {M, M}, {0, 1}});
    spec.lagPresent = 0;
    // The lagged level alone, as the observation reader asks for it.
    g_next = 3;
    next_obs(&lb);
    EXPECT_EQ(lag_current_level(&lb, &lag), 0);
    EXPECT_EQ(lag.currentLevel, 0);
    g_next = 1;
    next_obs(&lb);
    EXPECT_EQ(lag_current_level(&lb, &lag), kLagLevelEarly);
}

// WITHIN=(a b): subjects are numbered in the order of their level indices,
// not in the order in which they appear.
TEST_F(LagDesignTest, SubjectsOfTwoWithinVariablesAreNumberedInKeyOrder) {
    classVars[kA].levelCount = 2;
    classVars[kB].levelCount = 2;
    lag.withinCount = 2;
    lag.periodCount = 2;
    // (a=2, b=x), (1, y), (1, x), then their second periods; a missing b is
    // skipped.
    setData({{1, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 1}, {0, 0, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 0}, {0, -1, 0, 0}});
    ASSERT_EQ(build(), kLagDesignBuilt) << log();
    ASSERT_EQ(lag.subjects.subjectCount, 3);
    std::vector<std::vector<std::int32_t>> order;
    for (TreeRecord* r = ztreord(lag.subjects.subjectTree); r != nullptr; r = ztreord(lag.subjects.subjectTree)) {
        auto* node = reinterpret_cast<SubjectNode*>(r);
        order.push_back({node->subjectNumber, subject_key(node)[0], subject_key(node)[1]});
    }
    EXPECT_EQ(order, (std::vector<std::vector<std::int32_t>>{{0, 0, 0}, {1, 0, 1}, {2, 1, 0}}));
    // Rows: (1, x) = 0, (1, y) = 1, (2, x) = 2.
    EXPECT_EQ(table(lag.subjects, 2), (std::vector<std::int32_t>{2, 1, 2, 1, 1, 2}));
    expect_columns(columnsOfEachObservation(), {{0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 0}, {0, 1}, {0, 0}});
}

// DESIGNROLE=r: observations with r = 0 (and a missing response) are the
// control subjects, in a table of their own; r missing is skipped; r is read
// unstandardized.
TEST_F(LagDesignTest, DesignRoleKeepsControlSubjectsApart) {
    withRole();
    classVars[kA].levelCount = 3;
    lag.periodCount = 2;
    role.centre = 5.0;
    role.halfRange = 2.0;
    const double none = missing_value();
    setData({{0, 0, 0, 0, 1.0, 2.0},
             {0, 0, 1, 1, 1.0, 3.0},
             {2, 0, 0, 1, 0.0, none},
             {2, 0, 1, 0, 0.0, none},
             {1, 0, 0, 1, 2.0, 1.0},
             {1, 0, 0, 0, none, 1.0}});
    ASSERT_EQ(build(), kLagDesignBuilt) << log();
    EXPECT_EQ(role.centre, 0.0);
    EXPECT_EQ(role.halfRange, 1.0);
    ASSERT_EQ(lag.subjects.subjectCount, 2);
    ASSERT_EQ(controls.subjectCount, 1);
    EXPECT_EQ(table(lag.subjects, 2), (std::vector<std::int32_t>{1, 2, 2, 0}));
    EXPECT_EQ(table(controls, 2), (std::vector<std::int32_t>{2, 1}));
    // The control observation of period 2 looks up the control table; the
    // one without a role value has no lagged level.
    expect_columns(columnsOfEachObservation(), {{0, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 0}, {0, 0}});
    g_next = 5;
    next_obs(&lb);
    lb.levelIndices[kPeriod] = 1;
    EXPECT_EQ(lag_current_level(&lb, &lag), kLagLevelMissing);
}

// The set-up errors: each stops with 5 after its message.
TEST_F(LagDesignTest, InvalidDesignsStopWithTheirMessages) {
    const double none = missing_value();
    struct Case {
        const char* what;
        bool role;
        std::int32_t withinCount;
        std::int32_t aLevels;
        std::vector<Obs> obs;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"two observations of one subject and period", false, 1, 2, {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 1}},
         "ERROR: The LAG effect l has two observations of one subject in one period."},
        {"the same among analysis observations", true, 1, 2, {{0, 0, 1, 0, 1.0}, {0, 0, 1, 1, 3.0}},
         "among the observations whose r is not 0."},
        {"the same among control observations", true, 1, 2,
         {{1, 0, 0, 0, 1.0}, {0, 0, 1, 0, 0.0, none}, {0, 0, 1, 1, 0.0, none}},
         "among the control observations (r = 0)."},
        {"a control observation with a response", true, 1, 2, {{0, 0, 0, 0, 1.0}, {1, 0, 0, 0, 0.0, 4.0}},
         "ERROR: The control observations of the LAG effect l (r = 0) must have a missing response."},
        {"no subject", false, 2, 2, {{0, -1, 0, 0}, {-1, 1, 0, 0}},
         "ERROR: The LAG effect l has no subject whose WITHIN= values are all present."},
        {"no subject of one WITHIN variable without levels", false, 1, 0, {},
         "ERROR: The LAG effect l has no subject whose WITHIN= values are all present."},
        {"no analysis subject with DESIGNROLE=", true, 1, 2, {{0, 0, 0, 0, 0.0, none}},
         "no subject whose WITHIN= values are all present among the observations whose r is not 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure();
        lag.withinCount = c.withinCount;
        lag.periodCount = 2;
        classVars[kA].levelCount = c.aLevels;
        classVars[kB].levelCount = 2;
        if (c.role) withRole();
        setData(c.obs);
        beginCall();
        EXPECT_EQ(build(), kLagDesignFailed);
        EXPECT_NE(callLog().find(c.message), std::string::npos) << callLog();
    }
}

// When the design is built from two data sets, their names replace the
// role in the messages.
TEST_F(LagDesignTest, DataSetsAreNamedInTheMessages) {
    std::string error;
    DataSet* first = host.dataSets.openInput("tiny", false, &error);
    DataSet* second = host.dataSets.openInput("tiny", false, &error);
    ASSERT_NE(first, nullptr) << error;
    classVars[kA].levelCount = 0;
    lag.periodCount = 2;
    beginCall();
    EXPECT_EQ(zlevLagDesignCreate(&lb, &lag, &effect, first, second), kLagDesignFailed);
    EXPECT_NE(callLog().find("The LAG effect l has no subject in the data sets TINY and TINY."), std::string::npos) << callLog();
    classVars[kA].levelCount = 1;
    setData({{0, 0, 1, 0}, {0, 0, 1, 1}});
    beginCall();
    EXPECT_EQ(zlevLagDesignCreate(&lb, &lag, &effect, first, second), kLagDesignFailed);
    EXPECT_NE(callLog().find("two observations of one subject in one period in the data sets TINY and TINY."), std::string::npos)
        << callLog();
}

}  // namespace
}  // namespace tavro
