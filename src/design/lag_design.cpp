#include "design/lag_design.h"

#include "design/data_access.h"
#include "design/level_tables.h"
#include "effects/level_lists.h"
#include "host/missing.h"
#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;

HostPool* holder_pool(LevelBlock* lb) { return lb->dataSet != nullptr ? lb->dataSet->pool : nullptr; }

SubjectNode* new_subject_node(LevelBlock* lb, const LagSpec* lag) {
    const auto size = static_cast<std::uint64_t>(kSubjectKeyOffset) + 4u * static_cast<std::uint64_t>(lag->withinCount);
    return static_cast<SubjectNode*>(vmalcp_handler(holder_pool(lb), size, kZeroFilled));
}

std::int32_t key_length(const LagSpec* lag) { return 4 * lag->withinCount; }

// Fills the node's key from the current level indices; false when a WITHIN
// level is missing or unseen.
bool fill_key(const LevelBlock* lb, const LagSpec* lag, SubjectNode* node) {
    std::int32_t* key = subject_key(node);
    for (std::int32_t i = 0; i < lag->withinCount; ++i) {
        key[i] = lb->levelIndices[lag->withinVars[i]];
        if (key[i] < 0) return false;
    }
    return true;
}

// The DESIGNROLE value of the current observation.
double role_value(const LevelBlock* lb, const LagSpec* lag) { return lb->contValues[lag->roleVar]; }

// The analysis set of the LAG effect, and its control set (null with shared
// subjects or without DESIGNROLE=).
SubjectSet* analysis_set(LagSpec* lag) { return lag->sharedSubjects != nullptr ? lag->sharedSubjects : &lag->subjects; }
SubjectSet* control_set(LagSpec* lag) { return lag->sharedSubjects != nullptr ? nullptr : lag->controlSubjects; }

// The set an observation belongs to: the analysis set, or with a control
// set the one its DESIGNROLE value chooses (0 the control set); null when
// that value is missing.
SubjectSet* observation_set(const LevelBlock* lb, LagSpec* lag, bool* control) {
    *control = false;
    SubjectSet* controls = control_set(lag);
    if (controls == nullptr) return analysis_set(lag);
    const double role = role_value(lb, lag);
    if (is_missing(role)) return nullptr;
    *control = role == 0.0;
    return *control ? controls : &lag->subjects;
}

void clear_set(SubjectSet* set) { *set = SubjectSet{}; }

// Numbers the set's subjects 0, 1, ... in key order.
void number_subjects(SubjectSet* set) {
    std::int32_t next = 0;
    for (TreeRecord* r = ztreord(set->subjectTree); r != nullptr; r = ztreord(set->subjectTree)) {
        reinterpret_cast<SubjectNode*>(r)->subjectNumber = next++;
    }
}

// Step 3 for one spec: adds the current observation's subject to its set.
// spare[0] and spare[1] are the LAG effect's unused nodes of its analysis and
// control set.
void collect_subject(LevelBlock* lb, LagSpec* lag, SubjectNode** spare) {
    bool control = false;
    SubjectSet* set = observation_set(lb, lag, &control);
    if (set == nullptr) return;
    SubjectNode*& node = spare[control ? 1 : 0];
    if (node == nullptr) node = new_subject_node(lb, lag);
    if (!fill_key(lb, lag, node)) return;
    node->subjectNumber = set->subjectCount;
    TreeRecord* held = ztrebdf(&set->subjectTree, &node->link, key_length(lag), kSubjectKeyOffset, &Compare);
    if (held == &node->link) {
        ++set->subjectCount;
        node = nullptr;
    }
}

DesignInitFn init_fn(const LevelBlock* lb) { return lb->byInitCallback; }
DesignNextFn next_fn(const LevelBlock* lb) { return lb->byNextCallback; }

MsgArg effect_name(const ConstructedEffect* e) { return MsgArg(e->name, e->nameLength); }

MsgArg role_name(const LevelBlock* lb, const LagSpec* lag) {
    const VariableDescriptor* v = lb->modelSpec->variables[lag->roleVar].variable;
    return v != nullptr ? MsgArg(v->name, v->nameLength) : MsgArg("", 0);
}

const char* data_set_name(DataSet* ds) {
    const char* name = ds != nullptr ? dataset_name(ds) : nullptr;
    return name != nullptr ? name : "";
}

// The context of one design-table pass.
struct DesignPass {
    LevelBlock* lb;
    LagSpec* lag;
    ConstructedEffect* effect;
    DataSet* data;
    DataSet* second;
    SubjectSet* set;
    SubjectSet* controls;
    bool treeless;  // subjects are the levels of the single WITHIN variable
    double* responses;
};

// Steps 3 and 4: the subject count (treeless: the WITHIN variable's levels)
// and the zeroed tables; false after the message when there are no subjects.
bool make_tables(DesignPass& p) {
    if (p.treeless) p.set->subjectCount = p.lb->modelSpec->classVars[p.lag->withinVars[0]].levelCount;
    if (p.set->subjectCount == 0) {
        if (p.data != nullptr && p.second != nullptr)
            xpmlog(msg::effect::kNoSubjectsDataSets,
                   {effect_name(p.effect), data_set_name(p.data), data_set_name(p.second)});
        else if (p.controls != nullptr)
            xpmlog(msg::effect::kNoSubjectsRole, {effect_name(p.effect), role_name(p.lb, p.lag)});
        else xpmlog(msg::effect::kNoSubjects, {effect_name(p.effect)});
        return false;
    }
    const std::int64_t periods = p.lag->periodCount;
    HostPool* pool = holder_pool(p.lb);
    p.set->design = pool_new<std::int32_t>(pool, p.set->subjectCount * periods, kZeroFilled);
    if (p.controls != nullptr) {
        p.controls->design = p.controls->subjectCount > 0
                                 ? pool_new<std::int32_t>(pool, p.controls->subjectCount * periods, kZeroFilled)
                                 : nullptr;
    }
    return true;
}

// Step 6's message for a second observation of one subject and period.
void report_duplicate(const DesignPass& p, bool control) {
    if (p.data != nullptr && p.second != nullptr)
        xpmlog(msg::effect::kDuplicateDataSets,
               {effect_name(p.effect), data_set_name(p.data), data_set_name(p.second)});
    else if (p.controls == nullptr) xpmlog(msg::effect::kDuplicate, {effect_name(p.effect)});
    else
        xpmlog(control ? msg::effect::kDuplicateControl : msg::effect::kDuplicateTreated,
               {effect_name(p.effect), role_name(p.lb, p.lag)});
}

// Steps 5 and 6 for the current observation: 0 stored or skipped, 5 failed
// (reported).
std::int32_t store_observation(DesignPass& p) {
    const LevelBlock* lb = p.lb;
    const LagSpec* lag = p.lag;
    const std::int32_t period = lb->levelIndices[lag->periodVar];
    if (period < 0) return kLagDesignBuilt;
    SubjectSet* set = p.set;
    std::int32_t subject = -1;
    bool control = false;
    if (p.treeless) {
        subject = lb->levelIndices[lag->withinVars[0]];
    } else {
        if (p.controls != nullptr) {
            const double role = role_value(lb, lag);
            if (is_missing(role)) return kLagDesignBuilt;
            control = role == 0.0;
            if (control) {
                set = p.controls;
                if (wzmisn(p.responses, lb->timeVariableCount) == 0) {
                    xpmlog(msg::effect::kControlWithResponse, {effect_name(p.effect), role_name(lb, lag)});
                    return kLagDesignFailed;
                }
            }
        }
        if (!fill_key(lb, lag, lag->keyNode)) return kLagDesignBuilt;
        TreeRecord* found = ztrefdf(&set->subjectTree, lag->keyNode, key_length(lag), kSubjectKeyOffset, &Compare);
        if (found != nullptr) subject = reinterpret_cast<SubjectNode*>(found)->subjectNumber;
    }
    if (subject < 0 || subject >= set->subjectCount || period >= lag->periodCount) return kLagDesignBuilt;
    std::int32_t& cell = set->design[static_cast<std::int64_t>(subject) * lag->periodCount + period];
    if (cell != 0) {
        report_duplicate(p, control);
        return kLagDesignFailed;
    }
    const std::int32_t lagged = lb->levelIndices[lag->lagVar];
    cell = lagged >= 0 ? lagged + 1 : 0;
    return kLagDesignBuilt;
}

// The subject of the current observation in the set (its number), or -1.
std::int32_t current_subject(const LevelBlock* lb, const LagSpec* lag, const SubjectSet* set) {
    if (set->subjectTree == nullptr) {
        const std::int32_t s = lb->levelIndices[lag->withinVars[0]];
        return s < set->subjectCount ? s : -1;
    }
    if (lag->keyNode == nullptr || !fill_key(lb, lag, lag->keyNode)) return -1;
    TreeRecord* root = set->subjectTree;
    TreeRecord* found = ztrefdf(&root, lag->keyNode, key_length(lag), kSubjectKeyOffset, &Compare);
    return found != nullptr ? reinterpret_cast<SubjectNode*>(found)->subjectNumber : -1;
}

}  // namespace

// Collects the subjects of the n specs in one pass over the observations
// (the design's data callbacks and zlevrgd, whose status is ignored): per
// spec its key node and cleared sets; a DESIGNROLE variable is read
// unstandardized (centre 0, half-range 1); each observation's WITHIN level
// combination enters the set its DESIGNROLE value chooses, unless a level
// or the DESIGNROLE value is missing. Then each set's subjects are numbered
// in key order, so that the numbering does not depend on the order of the
// observations. Work: two spare nodes per spec.
void zlevLevelizeLagWithin(LevelBlock* lb, std::int32_t specCount, LagSpec** specs) {
    if (specCount <= 0) return;
    for (std::int32_t k = 0; k < specCount; ++k) {
        LagSpec* lag = specs[k];
        lag->keyNode = new_subject_node(lb, lag);
        if (lag->sharedSubjects != nullptr) {
            clear_set(lag->sharedSubjects);
        } else {
            clear_set(&lag->subjects);
            if (lag->controlSubjects != nullptr) clear_set(lag->controlSubjects);
        }
    }
    for (std::int32_t k = 0; k < specCount; ++k) {
        const LagSpec* lag = specs[k];
        if (control_set(specs[k]) == nullptr) continue;
        ClassVarRecord& role = lb->modelSpec->variables[lag->roleVar];
        role.centre = 0.0;
        role.halfRange = 1.0;
    }
    auto* spares = pool_new<SubjectNode*>(holder_pool(lb), 2 * static_cast<std::int64_t>(specCount), kZeroFilled);
    init_fn(lb)(lb);
    while (next_fn(lb)(lb) != 0) {
        zlevrgd(lb, nullptr, nullptr, nullptr);
        for (std::int32_t k = 0; k < specCount; ++k) collect_subject(lb, specs[k], &spares[2 * k]);
    }
    for (std::int32_t k = 0; k < specCount; ++k) {
        number_subjects(analysis_set(specs[k]));
        if (SubjectSet* controls = control_set(specs[k])) number_subjects(controls);
    }
    vmfree_handler(holder_pool(lb), spares, -1, 4);
}

// Fills the LAG effect's design table: per subject (rows) and period
// (columns) the lagged variable's level index + 1, 0 when the subject has no
// observation in that period or its lagged value is missing; with
// DESIGNROLE=, the control observations (role 0, which must have a missing
// response) fill the control set's table. Observations with a missing
// PERIOD, WITHIN or DESIGNROLE value are skipped. Returns 5 after the
// message when there are no subjects, when a control observation has a
// response, or when one subject has two observations in one period.
// Work: a response buffer of timeVariableCount doubles.
std::int32_t zlevLagDesignCreate(LevelBlock* lb, LagSpec* lag, ConstructedEffect* effect, DataSet* data,
                                 DataSet* second) {
    DesignPass p{lb, lag, effect, data, second, analysis_set(lag), control_set(lag), false, nullptr};
    p.treeless = lag->withinCount == 1 && p.controls == nullptr && p.set->subjectTree == nullptr;
    lag->currentLevel = kLagLevelMissing;
    if (!make_tables(p)) return kLagDesignFailed;
    const std::int32_t responseCount = lb->timeVariableCount > 0 ? lb->timeVariableCount : 1;
    p.responses = pool_new<double>(holder_pool(lb), responseCount, kZeroFilled);
    std::int32_t status = kLagDesignBuilt;
    init_fn(lb)(lb);
    while (status == kLagDesignBuilt && next_fn(lb)(lb) != 0) {
        zlevrgd(lb, p.responses, nullptr, nullptr);
        status = store_observation(p);
    }
    vmfree_handler(holder_pool(lb), p.responses, -1, 4);
    return status;
}

// The lagged level of the current observation, from the level indices and
// continuous values that zlevrgd left: the subject's design cell of period
// p - NLAG, minus 1. -2 in the first NLAG periods; -1 when the PERIOD,
// WITHIN or DESIGNROLE value is missing, the subject is unknown, or the
// cell is empty. Stored in currentLevel as well.
std::int32_t lag_current_level(LevelBlock* lb, LagSpec* lag) {
    lag->currentLevel = kLagLevelMissing;
    bool control = false;
    const SubjectSet* set = observation_set(lb, lag, &control);
    if (set == nullptr || set->design == nullptr) return lag->currentLevel;
    const std::int32_t s = current_subject(lb, lag, set);
    const std::int32_t p = lb->levelIndices[lag->periodVar];
    if (s < 0 || p < 0 || p >= lag->periodCount) return lag->currentLevel;
    if (p < lag->lagCount) {
        lag->currentLevel = kLagLevelEarly;
    } else {
        lag->currentLevel = set->design[static_cast<std::int64_t>(s) * lag->periodCount + p - lag->lagCount] - 1;
    }
    return lag->currentLevel;
}

// The LAG effect's columns, into columnBuffer, which the caller has
// cleared: in the first NLAG periods (or with the period missing) they stay
// 0; later, the lagged level's indicator (levelCount columns) or, under full
// rank, its coded columns (levelCount - 1, zlevflr with scale 1), all
// missing when the lagged level is. currentLevel is computed when it is -1
// and reset to -1 afterwards.
void lag_columns(LevelBlock* lb, ConstructedEffect* effect) {
    LagSpec* lag = effect->lagSpec;
    double* out = effect->columnBuffer;
    if (lag->currentLevel == kLagLevelMissing) lag_current_level(lb, lag);
    const std::int32_t level = lag->currentLevel;
    lag->currentLevel = kLagLevelMissing;
    if (lb->levelIndices[lag->periodVar] < lag->lagCount) return;
    const ModelSpec* model = lb->modelSpec;
    const ClassVarRecord* lagged = &model->classVars[lag->lagVar];
    const bool fullRank = (model->flags & kSpecFullRank) != 0;
    const std::int32_t n = fullRank ? lagged->levelCount - 1 : lagged->levelCount;
    if (level < 0) {
        for (std::int32_t c = 0; c < n; ++c) out[c] = missing_value();
    } else if (fullRank) {
        zlevflr(lagged, out, level, n, 1.0);
    } else {
        out[level] = 1.0;
    }
}

}  // namespace tavro
