/*
 * Works out which levels each design column stands for and makes the column labels and names from
 * them. zlevLevelsAll gives the effects their columnLevels table, one row per column; zlevParmName
 * then goes through zlevEfParmLabel and zlevEfLevelLabel, which read those rows. The tables must
 * therefore be made first, as an effect without one gets labels with no level part.
 * unique_column_names works on finished names and numbers the repeats. Results are kept in the
 * model and its effects, in memory from the pool passed along.
 */
#include "effects/level_names.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/constructed_effect.h"
#include "host/services.h"
#include "host/status.h"
#include "util/balanced_tree.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::int32_t kZeroFilled = 0x3006;
constexpr std::size_t kNameLimit = 32;

// Writes the level's own text without trailing blanks and returns its length. A level out of range
// gives an empty text and 0, and a long text is cut to leave room for the terminator: MEDIUM with
// capacity 4 becomes MED and returns 3.
std::int32_t plain_level_label(const ClassVarRecord& v, std::int32_t level, char* out, std::int32_t capacity) {
    if (level < 0 || level >= v.levelCount || capacity < 1) {
        if (capacity > 0) out[0] = '\0';
        return 0;
    }
    const std::int32_t n = std::min(wzstrip(v.levels[level], v.levelNameWidth), capacity - 1);
    std::memcpy(out, v.levels[level], static_cast<std::size_t>(n));
    out[n] = '\0';
    return n;
}

// The row count of an effect's full-rank level table: the crossed
// components' levels less one, times the nesting components' levels.
std::int64_t full_rank_rows(const ModelSpec* model, const ModelEffect& e) {
    // The product starts at 1, so an effect without CLASS components counts one row. A crossed
    // variable with 3 levels nested in one with 2 gives 2 * 2 = 4, and a crossed variable with a
    // single level gives 0.
    std::int64_t rows = 1;
    for (std::int32_t c = 0; c < e.classCompCount; ++c) {
        const std::int32_t n = model->classVars[e.classComps[c]].levelCount;
        rows *= c < e.crossedCount ? n - 1 : n;
    }
    // A variable without levels contributes -1 when crossed; a negative product is taken as no
    // rows.
    return rows < 0 ? 0 : rows;
}

// Rows over the nesting combinations (outer) and the crossed ones (inner),
// the last component fastest; a crossed value at or above the reference level
// skips it under the effect, reference and ordinal codings.
void build_full_rank_levels(ModelSpec* model, ModelEffect* e, HostPool* pool) {
    const std::int64_t rows = full_rank_rows(model, *e);
    const std::int32_t width = e->classCompCount;
    e->fullRankLevels = pool_new<std::int32_t>(pool, std::max<std::int64_t>(1, rows * width), kZeroFilled);
    if (e->fullRankLevels == nullptr) xexit(kExitMemory, 0);
    // The number of values each component's counter digit runs through, which is one less than the
    // levels for a crossed component.
    std::vector<std::int32_t> radix(static_cast<std::size_t>(width));
    for (std::int32_t c = 0; c < width; ++c) {
        const std::int32_t n = model->classVars[e->classComps[c]].levelCount;
        radix[static_cast<std::size_t>(c)] = c < e->crossedCount ? n - 1 : n;
    }
    // The nesting components vary slowest, so a row's counter runs over them
    // first and the crossed ones after.
    std::vector<std::int32_t> order;
    for (std::int32_t c = e->crossedCount; c < width; ++c) order.push_back(c);
    for (std::int32_t c = 0; c < e->crossedCount; ++c) order.push_back(c);
    std::vector<std::int32_t> digit(static_cast<std::size_t>(width), 0);
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int32_t* row = e->fullRankLevels + r * width;
        for (std::int32_t c = 0; c < width; ++c) {
            const ClassVarRecord& v = model->classVars[e->classComps[c]];
            std::int32_t value = digit[static_cast<std::size_t>(c)];
            const bool skipsReference = v.coding == ClassCoding::Effect || v.coding == ClassCoding::Reference ||
                                        v.coding == ClassCoding::Ordinal;
            // This needs reference to be a position already, as zlevror leaves it. Take A with 3
            // levels, reference coding and reference 1, nested in B with 2 levels: A's digits 0
            // and 1 become levels 0 and 2, so the rows are (0,0), (2,0), (0,1), (2,1). Under other
            // codings the value stays the plain column number.
            if (c < e->crossedCount && skipsReference && value >= static_cast<std::int32_t>(v.reference)) ++value;
            row[c] = value;
        }
        // Counts like an odometer from the end of order: a digit that reaches its radix returns to
        // 0 and carries into the next slower one.
        for (std::int32_t k = width - 1; k >= 0; --k) {
            const auto c = static_cast<std::size_t>(order[static_cast<std::size_t>(k)]);
            if (++digit[c] < radix[c]) break;
            digit[c] = 0;
        }
    }
}

// A text made a valid variable name: letters, digits and underscores, not
// starting with a digit, at most 32 characters.
std::string valid_name(const char* text) {
    std::string name;
    for (const char* p = text; *p != '\0' && name.size() < kNameLimit; ++p) {
        // The unsigned cast matters because isalnum is undefined for negative char values other
        // than EOF.
        const auto c = static_cast<unsigned char>(*p);
        name += std::isalnum(c) != 0 || c == '_' ? static_cast<char>(c) : '_';
    }
    while (name.size() > 1 && name.back() == '_') name.pop_back();
    // The size test above keeps a lone underscore, so a blank text gives _ and not an empty name.
    // 2x becomes _2x, and a 32-character name that starts with a digit grows to 33 here and is cut
    // back below.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) != 0) name.insert(name.begin(), '_');
    if (name.size() > kNameLimit) name.resize(kNameLimit);
    return name;
}

// Only the characters are copied; the terminator is the extra byte, which relies on the pool block
// being zero-filled.
char* pool_text(HostPool* pool, const std::string& text) {
    char* out = pool_new<char>(pool, static_cast<std::int64_t>(text.size()) + 1, kZeroFilled);
    if (out == nullptr) xexit(kExitMemory, 0);
    std::memcpy(out, text.data(), text.size());
    return out;
}

// A count of 0 selects every effect, and the list is then not read.
bool listed(std::int32_t e, std::int32_t count, const std::int32_t* list) {
    if (count == 0) return true;
    for (std::int32_t k = 0; k < count; ++k) {
        if (list[k] == e) return true;
    }
    return false;
}

// A column name in the renaming tree: its use count and its text.
struct NameNode {
    // Must stay the first member: the tree is handed the header's address, while clcmp and the
    // search result treat the same address as a NameNode.
    TreeRecord header;
    // The last number given out for this text, starting at 1 for the first use, so the first
    // repeat gets 2.
    std::int32_t counter;
    char text[8];  // the node is allocated with room for the name's width
};

// Compares bytes, so names that differ only in case count as different. The two integer arguments
// are unused.
std::int32_t clcmp(const void* a, const void* b, std::int32_t, std::int32_t) {
    const int c = std::strcmp(static_cast<const NameNode*>(a)->text, static_cast<const NameNode*>(b)->text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// A null result tells level_label to use the level's own text. A prefix added or changed here also
// needs its length reflected in level_label_width.
const char* numbered_label(ClassCoding coding) {
    switch (coding) {
    case ClassCoding::OrthEffect: return "OEFF";
    case ClassCoding::OrthReference: return "OREF";
    case ClassCoding::Polynomial: return "POLY";
    case ClassCoding::OrthPolynomial: return "OPOLY";
    case ClassCoding::OrthOrdinal: return "OORD";
    case ClassCoding::OrthBathtub: return "OBATH";
    default: return nullptr;
    }
}

// Numbered codings label the column and not a level, counting from 1: value 0 under OrthPolynomial
// gives OPOLY1.
std::int32_t level_label(const ClassVarRecord& v, std::int32_t value, char* out, std::int32_t capacity) {
    const char* prefix = numbered_label(v.coding);
    if (prefix == nullptr) return plain_level_label(v, value, out, capacity);
    const int n = std::snprintf(out, static_cast<std::size_t>(capacity), "%s%d", prefix, value + 1);
    // snprintf returns the length the full text would have had, so a cut label must be brought
    // down to what was written.
    return std::min(n, capacity - 1);
}

std::int32_t level_label_width(const ClassVarRecord& v) {
    // Adding 0.5 keeps the logarithm finite for zero levels and clear of the whole number at
    // powers of ten. Four-letter prefixes add 5: 9 levels give 5.98, so 5 for OEFF9, and 10 levels
    // give 6.02, so 6 for OEFF10. Five-letter prefixes add 6.
    const double digits = std::log10(v.levelCount + 0.5);
    switch (v.coding) {
    case ClassCoding::OrthEffect:
    case ClassCoding::OrthReference:
    case ClassCoding::Polynomial:
    case ClassCoding::OrthOrdinal: return static_cast<std::int32_t>(digits + 5.0);
    case ClassCoding::OrthPolynomial:
    case ClassCoding::OrthBathtub: return static_cast<std::int32_t>(digits + 6.0);
    default: break;
    }
    std::int32_t widest = 0;
    for (std::int32_t k = 0; k < v.levelCount; ++k) widest = std::max(widest, wzstrip(v.levels[k], v.levelNameWidth));
    return widest;
}

// Inputs: the effect's CLASS components and level table (levelTable of
// comboCount rows, or under full rank fullRankLevels, made here when
// missing) and the column counts of its constructed components. Output:
// columnLevels with one row per design column t: the column index of each
// constructed component (the first slowest), then CLASS row t mod rows.
// Work: scratch, one entry per constructed component.
std::int32_t zlevLevelsAllOne(LevelBlock* lb, ModelEffect* effect, std::int32_t* scratch, HostPool* pool) {
    ModelSpec* model = lb->modelSpec;
    const bool fullRank = (model->flags & kSpecFullRank) != 0;
    if (fullRank && effect->classCompCount > 0 && effect->fullRankLevels == nullptr) build_full_rank_levels(model, effect, pool);
    std::int32_t* table = fullRank ? effect->fullRankLevels : effect->levelTable;
    if (effect->constructedCompCount == 0) {
        // Without constructed components the effect shares its level table and no copy is made, so
        // a change to that table shows in columnLevels as well.
        effect->columnLevels = table;
        effect->columnLevelWidth = effect->classCompCount;
        return 0;
    }
    const std::int32_t nc = effect->constructedCompCount;
    const std::int32_t width = nc + effect->classCompCount;
    std::int64_t rows = 1;
    if (effect->classCompCount > 0) rows = fullRank ? full_rank_rows(model, *effect) : effect->comboCount;
    // At least one row, since t is divided by this count below.
    rows = std::max<std::int64_t>(rows, 1);
    effect->columnLevels = pool_new<std::int32_t>(pool, std::max<std::int64_t>(1, static_cast<std::int64_t>(effect->columnCount) * width), kZeroFilled);
    if (effect->columnLevels == nullptr) xexit(kExitMemory, 0);
    effect->columnLevelWidth = width;
    for (std::int32_t t = 0; t < effect->columnCount; ++t) {
        std::int32_t* row = effect->columnLevels + static_cast<std::int64_t>(t) * width;
        // Splits the column number into mixed-radix digits. With 4 CLASS rows and constructed
        // components of 3 and 2 columns, t = 9 gives rest 2, so the second component is at 0, the
        // first at 1, and the CLASS part is row 1.
        std::int64_t rest = t / rows;
        for (std::int32_t c = nc - 1; c >= 0; --c) {
            // A component reporting no columns counts as one, which keeps the remainder and
            // division below defined.
            const std::int32_t columns = std::max(1, model->constructedEffects[effect->constructedComps[c]].columnCount);
            scratch[c] = static_cast<std::int32_t>(rest % columns);
            rest /= columns;
        }
        std::copy(scratch, scratch + nc, row);
        if (table != nullptr && effect->classCompCount > 0)
            std::copy(table + (t % rows) * effect->classCompCount, table + (t % rows + 1) * effect->classCompCount, row + nc);
    }
    return 0;
}

std::int32_t zlevLevelsAll(LevelBlock* lb, std::int32_t count, const std::int32_t* list) {
    ModelSpec* model = lb->modelSpec;
    HostPool* pool = lb->dataSet != nullptr ? lb->dataSet->pool : nullptr;
    const bool fullRank = (model->flags & kSpecFullRank) != 0;
    std::vector<std::int32_t> scratch;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        ModelEffect* effect = &model->effects[e];
        if (!listed(e, count, list)) continue;
        // The levels may have changed since the last call (a new BY group).
        if (fullRank && effect->classCompCount > 0 && effect->constructedCompCount == 0)
            build_full_rank_levels(model, effect, pool);
        scratch.resize(static_cast<std::size_t>(std::max(1, effect->constructedCompCount)));
        // Runs after the rebuild because it copies the fullRankLevels pointer into columnLevels;
        // the other way round, the effect would keep pointing at the former table.
        zlevLevelsAllOne(lb, effect, scratch.data(), pool);
    }
    return 0;
}

// Appends one separator and one label per CLASS component and returns the bytes written, without a
// terminator. The first separator is a blank, later ones the model's levelSeparator. A component
// takes at most 512 bytes, one separator and 511 characters, and the caller must provide that
// room.
std::int32_t zlevEfLevelLabel(const ModelSpec* model, const ModelEffect* effect, std::int32_t position, char* levels) {
    std::int32_t written = 0;
    bool first = true;
    const std::int32_t* row = effect->columnLevels != nullptr ? effect->columnLevels + static_cast<std::int64_t>(position) * effect->columnLevelWidth : nullptr;
    for (std::int32_t c = 0; c < effect->classCompCount && row != nullptr; ++c) {
        const ClassVarRecord& v = model->classVars[effect->classComps[c]];
        if (v.constructedMember != 0) continue;
        levels[written++] = first ? ' ' : model->levelSeparator;
        first = false;
        char text[512];
        // A nesting component is labelled by its own level text whatever its coding, because its
        // table entries are level positions and not coded columns.
        const std::int32_t n = c < effect->crossedCount ? level_label(v, row[c], text, sizeof text)
                                                        : plain_level_label(v, row[c], text, sizeof text);
        std::memcpy(levels + written, text, static_cast<std::size_t>(n));
        written += n;
    }
    return written;
}

// Makes the label and name of every column of one effect. The model's columnLabels and columnNames
// arrays must already exist, and nameWidth should be the widest effect name, since Aligned labels
// cut the name at that width.
void zlevEfParmLabel(ModelSpec* model, HostPool* pool, std::int32_t effectIndex, std::int32_t nameWidth) {
    const ModelEffect* effect = &model->effects[effectIndex];
    std::int32_t width = nameWidth;
    for (std::int32_t c = 0; c < effect->classCompCount; ++c) {
        const ClassVarRecord& v = model->classVars[effect->classComps[c]];
        if (v.constructedMember == 0) width += 1 + level_label_width(v);
    }
    const std::string name = effect->name != nullptr ? effect->name : "";
    for (std::int32_t k = 0; k < effect->columnCount; ++k) {
        std::string label(static_cast<std::size_t>(std::max<std::int64_t>(width, static_cast<std::int64_t>(name.size())) + 1), ' ');
        std::memcpy(label.data(), name.data(), name.size());
        // Aligned labels begin their levels at a common column, others right after the name. For
        // name A, width 5 and level x, the first gives A, five blanks and x; the second gives A x.
        const std::size_t start = model->labelStyle == LabelStyle::Aligned ? static_cast<std::size_t>(nameWidth) : name.size();
        label.resize(std::max(label.size(), start + 1), ' ');
        // Room for every level label whatever its width.
        std::string levels(static_cast<std::size_t>(width) + 520 * static_cast<std::size_t>(effect->classCompCount) + 1, ' ');
        const std::int32_t n = zlevEfLevelLabel(model, effect, k, levels.data());
        label = label.substr(0, start) + levels.substr(0, static_cast<std::size_t>(n));
        while (!label.empty() && label.back() == ' ') label.pop_back();
        const std::int32_t column = effect->firstColumn + k;
        model->columnLabels[column] = pool_text(pool, label);
        model->longestLabel = std::max(model->longestLabel, static_cast<std::int32_t>(label.size()));
        std::string generated;
        // Names come from the label's first 32 characters or from a number. Numbers restart at 1
        // in each effect, so two effects can both yield _X1, and long labels with the same
        // beginning also coincide; unique_column_names tells such repeats apart.
        if (model->generatedNames == 0) {
            generated = valid_name(label.substr(0, kNameLimit).c_str());
        } else if (model->namePrefixLength == 0) {
            generated = "_X" + std::to_string(k + 1);
        } else {
            // namePrefixLength is one more than the characters used: a value of 4 takes the first
            // 3 of namePrefix.
            generated = std::string(model->namePrefix, static_cast<std::size_t>(model->namePrefixLength - 1)) + std::to_string(k + 1);
        }
        model->columnNames[column] = pool_text(pool, generated);
        model->longestName = std::max(model->longestName, static_cast<std::int32_t>(generated.size()));
    }
}

void zlevParmName(LevelBlock* lb, std::int32_t count, const std::int32_t* list) {
    ModelSpec* model = lb->modelSpec;
    // Both are only ever raised while labels are made, so they must restart from 0.
    model->longestName = model->longestLabel = 0;
    // The Classic style leaves the whole job to ParmName, which is not given the effect list.
    if (model->labelStyle == LabelStyle::Classic) {
        ParmName(lb);
        return;
    }
    HostPool* pool = lb->dataSet->pool;
    model->columnNames = pool_new<char*>(pool, std::max(1, model->columnCount), kZeroFilled);
    model->columnLabels = pool_new<char*>(pool, std::max(1, model->columnCount), kZeroFilled);
    if (model->columnNames == nullptr || model->columnLabels == nullptr) xexit(kExitMemory, 0);
    // The widest listed name has to be known before the first label is made, because it sets where
    // Aligned levels begin; hence two passes over the effects.
    std::int32_t widest = 0;
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        const char* name = model->effects[e].name;
        if (listed(e, count, list) && name != nullptr) widest = std::max(widest, static_cast<std::int32_t>(std::strlen(name)));
    }
    for (std::int32_t e = 0; e < model->effectCount; ++e) {
        if (listed(e, count, list)) zlevEfParmLabel(model, pool, e, widest);
    }
}

// Adds numbers to repeated column names, using a tree of the names settled so far. Each
// columnNames entry must be a writable string, since its length is taken and a renamed one may be
// overwritten in place.
void unique_column_names(ModelSpec* model, HostPool* pool) {
    const std::int32_t limit = zvnamlen();
    HostPool* names = xmpoolc(0, 1024, 0);
    if (names == nullptr) xexit(kExitMemory, 0);
    std::int32_t longest = 0;
    for (std::int32_t i = 0; i < model->columnCount; ++i)
        longest = std::max(longest, static_cast<std::int32_t>(std::strlen(model->columnNames[i])));
    // Room for the longest name plus the digits of a column count, within the name limit: 12
    // columns and a longest name of 8 give 1 + 1 + 8 = 10.
    const std::int32_t width =
        std::min(static_cast<std::int32_t>(std::log10(model->columnCount + 1.0)) + 1 + longest, limit);
    TreeRecord* root = nullptr;
    for (std::int32_t i = 0; i < model->columnCount; ++i) {
        auto* node = static_cast<NameNode*>(vmalcp_handler(names, static_cast<std::uint64_t>(sizeof(NameNode) + width + 32), kZeroFilled));
        if (node == nullptr) xexit(kExitMemory, 0);
        node->counter = 1;
        const auto copied = std::min(static_cast<std::int32_t>(std::strlen(model->columnNames[i])), width);
        std::memcpy(node->text, model->columnNames[i], static_cast<std::size_t>(copied));
        node->text[copied] = '\0';
        bool changed = false;
        // A new number may hit another name, so the search repeats until the text is free. For X,
        // X2, X the third name finds X and becomes X2, finds the second name, whose counter goes
        // to 2 and then 3, and ends as X3. Digits are placed after the original text each time, so
        // they replace the earlier ones.
        for (NameNode* same; i > 0 && (same = reinterpret_cast<NameNode*>(ztrefdf(&root, node, 0, 0, &clcmp))) != nullptr;) {
            node->counter = ++same->counter;
            const std::string digits = std::to_string(node->counter);
            const auto n = static_cast<std::int32_t>(digits.size());
            // When the digits do not fit they overwrite the end of the name: at width 8, LONGNAME
            // becomes LONGNAM2.
            const std::int32_t at = copied + n <= width ? copied : width - n;
            std::memcpy(node->text + at, digits.data(), digits.size());
            node->text[at + n] = '\0';
            changed = true;
        }
        if (changed) {
            const std::size_t length = std::strlen(node->text);
            // A new buffer is taken only when the name has grown; otherwise the old one has room
            // for the text and its terminator.
            if (length > std::strlen(model->columnNames[i])) {
                model->columnNames[i] = pool_new<char>(pool, static_cast<std::int64_t>(length) + 1, kZeroFilled);
                if (model->columnNames[i] == nullptr) xexit(kExitMemory, 0);
            }
            std::memcpy(model->columnNames[i], node->text, length + 1);
            model->flags2 |= kSpecNamesRenamed;
        }
        // The node enters the tree once its text is final, because changing the text of a node
        // already in it would upset the tree's order.
        ztrebdf(&root, &node->header, 0, 0, &clcmp);
    }
    // Frees the nodes together; the renamed texts were copied out to the model's strings before
    // this.
    xmpoold(names);
}

}  // namespace tavro
