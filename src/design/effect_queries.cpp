// Effect level and value queries.
#include "design/effect_queries.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "effects/level_names.h"
#include "util/strings.h"

namespace tavro {

namespace {

// Translates between design columns, CLASS levels and user texts for one effect at a time. One
// direction starts from a level row or column and yields stored values, label lengths or CLASS
// levels; the other starts from texts or from the current observation and yields a column or
// combination index. Constructed components are resolved through their records, while the CLASS
// part goes through the effect's level table or the tail of its row. Text matching funnels through
// trimmed and same_text, so the lookups treat blanks alike. Results go to arrays of the caller,
// which must be large enough beforehand.
constexpr std::int32_t kNoLevel = -1;

// k counts the effect's own components; constructedComps turns it into a position among the
// records of the whole model.
const ConstructedEffect& component_record(const ModelEffect* e, std::int32_t k) {
    return e->spec->constructedEffects[e->constructedComps[k]];
}

// A text without its leading and trailing blanks.
std::string_view trimmed(const char* text, std::size_t length) {
    if (text == nullptr) return {};
    std::string_view v(text, length);
    const std::size_t first = v.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    // A nonblank character was found above, so the search from the end finds one too and the
    // length is at least 1.
    return v.substr(first, v.find_last_not_of(' ') - first + 1);
}

std::string_view trimmed(const char* text) { return trimmed(text, text != nullptr ? std::strlen(text) : 0); }

// Equal after both lose their outer blanks, byte for byte.
bool same_text(std::string_view a, const char* stored, std::int32_t storedLength) {
    // Only the stored text is trimmed here; a has to arrive trimmed, as the callers pass it
    // through trimmed first. A negative stored length is taken as 0.
    const std::string_view b = trimmed(stored, static_cast<std::size_t>(std::max(storedLength, 0)));
    return wzstcom(a.data(), static_cast<std::int32_t>(a.size()), b.data(), static_cast<std::int32_t>(b.size())) == 0;
}

bool same_level(std::string_view text, const ClassVarRecord& v, std::int32_t level) {
    return same_text(text, v.levels[level], v.levelNameWidth);
}

// For the codings that number their columns: the separator, the prefix
// and the decimal digits of level + 1 (trunc(log10(level + 1.5)) + 1 of
// them); 0 for the others.
std::int32_t numbered_label_length(ClassCoding coding, std::int32_t level) {
    const char* prefix = numbered_label(coding);
    if (prefix == nullptr) return 0;
    // The added half keeps the argument off exact powers of ten, where a rounding error in the
    // logarithm could lose a digit. Level 8 gives log10(9.5), about 0.98, so one digit for 9;
    // level 9 gives log10(10.5), about 1.02, so two digits for 10.
    const auto digits = static_cast<std::int32_t>(std::trunc(std::log10(level + 1.5))) + 1;
    return 1 + static_cast<std::int32_t>(std::strlen(prefix)) + digits;
}

// Collects the union columns of the observation's levels, each at most once, in the order of the
// CLASS variables. columns needs room for classCount entries, since all of them are zeroed first,
// and seen for columnCount bytes.
std::int32_t member_columns(const LevelBlock* lb, const ConstructedEffect* r, std::int32_t* columns, std::uint8_t* seen) {
    std::fill_n(columns, r->classCount, 0);
    std::fill_n(seen, r->columnCount, 0);
    std::int32_t n = 0;
    for (std::int32_t j = 0; j < r->classCount; ++j) {
        const std::int32_t level = lb->levelIndices[r->classPositions[j]];
        if (level < 0) continue;
        const std::int32_t u = static_cast<const std::int32_t*>(r->levelMaps[j])[level];
        // Two variables that hold the same union level, say both mapping to column 2, yield that
        // column once. seen is indexed only after the range test on u.
        if (u < 0 || u >= r->columnCount || seen[u] != 0) continue;
        columns[n++] = u;
        seen[u] = 1;
    }
    return n;
}

// A collection's columns: its continuous variables, then per CLASS variable
// one column per level.
std::int32_t collection_columns(const LevelBlock* lb, const ConstructedEffect* r, std::int32_t* columns) {
    const ModelSpec* spec = lb->modelSpec;
    std::int32_t s = r->contCount, n = 0;
    for (std::int32_t j = 0; j < r->classCount; ++j) {
        const std::int32_t p = r->classPositions[j];
        const std::int32_t level = lb->levelIndices[p];
        if (level >= 0) columns[n++] = s + level;
        // Advances even when the variable has no level here, because its columns still occupy
        // their place before the next variable's block.
        s += spec->classVars[p].levelCount;
    }
    return n;
}

// The level combination of the effect's CLASS part that the texts name.
std::int32_t class_combination(const ModelEffect* e, const char* const* texts, std::int32_t n) {
    const std::int32_t width = e->classCompCount;
    // Too few texts to cover every CLASS component cannot name a combination; the test also keeps
    // texts[j] within the array.
    if (n < width || e->levelTable == nullptr) return kNoLevel;
    for (std::int32_t i = 0; i < e->levelCount; ++i) {
        const std::int32_t* row = e->levelTable + static_cast<std::int64_t>(i) * width;
        bool all = true;
        for (std::int32_t j = 0; j < width && all; ++j) {
            // Rows hold level indices, so each text is compared with the level name behind the
            // index. The first mismatch ends the row.
            all = same_level(trimmed(texts[j]), e->spec->classVars[e->classComps[j]], row[j]);
        }
        if (all) return i;
    }
    return kNoLevel;
}

// The labelled column of a MULTIMEMBER or LAG record that texts[0] names.
std::int32_t labelled_column(const ConstructedEffect& r, const char* const* texts, std::int32_t n) {
    if (n <= 0 || r.labels == nullptr) return kNoLevel;
    const std::string_view text = trimmed(texts[0]);
    for (std::int32_t c = 0; c < r.columnCount; ++c) {
        if (same_text(text, r.labels[c], r.labelLengths[c])) return c;
    }
    return kNoLevel;
}

// The column of a COLLECTION record that its one nonempty text names.
std::int32_t collection_column(const ModelSpec* spec, const ConstructedEffect& r, const char* const* texts,
                               std::int32_t n) {
    std::int32_t named = -1;
    const std::int32_t count = std::min(r.classCount, n);
    for (std::int32_t j = 0; j < count; ++j) {
        if (trimmed(texts[j]).empty()) continue;
        // Two nonempty texts would name two columns at once, so the request is refused rather than
        // settled by the first.
        if (named >= 0) return kNoLevel;
        named = j;
    }
    if (named < 0) return kNoLevel;
    std::int32_t column = r.contCount;
    // With 2 continuous variables and level counts 3 and 2, a text for level 1 of the second
    // variable gives 2 + 3 + 1 = 6.
    for (std::int32_t j = 0; j < named; ++j) column += spec->classVars[r.classPositions[j]].levelCount;
    const ClassVarRecord& v = spec->classVars[r.classPositions[named]];
    const std::string_view text = trimmed(texts[named]);
    for (std::int32_t level = 0; level < v.levelCount; ++level) {
        if (same_level(text, v, level)) return column + level;
    }
    return kNoLevel;
}

// A variable's name against the given one, case ignored: as they are when
// the lengths agree, otherwise without trailing blanks.
bool same_name(const VariableDescriptor* d, const char* name, std::int32_t length) {
    if (d == nullptr || d->name == nullptr) return false;
    if (d->nameLength == length) return wzstcmn(d->name, length, name, length) == 0;
    // A name stored as "AGE" padded to five characters matches a given "AGE": both lengths strip
    // to 3 before the characters are compared.
    const std::int32_t a = wzstrip(d->name, d->nameLength), b = wzstrip(name, length);
    return a == b && wzstcmn(d->name, a, name, b) == 0;
}

}  // namespace

// Outputs are indexed by the variable's position in the model, not by the component's place in the
// effect, so texts and values must reach up to the highest position used. Each component writes
// either its text or its number and leaves the other untouched.
void zlevEfClassLevelTrue(const ModelSpec* spec, const ModelEffect* effect, const std::int32_t* levels,
                          char* const* texts, double* values) {
    const std::int32_t* classLevels = levels + effect->constructedCompCount;
    for (std::int32_t j = 0; j < effect->classCompCount; ++j) {
        const std::int32_t v = effect->classComps[j];
        const ClassVarRecord& var = spec->classVars[v];
        const std::int32_t level = classLevels[j];
        if (numbered_label(var.coding) != nullptr) {
            level_label(var, level, texts[v], kLevelTextBuffer);
        } else if (var.variable != nullptr && var.variable->type == kVariableCharacter) {
            const LevelValue& stored = var.representatives[level];
            // A stored length below 0 copies nothing, and one above the buffer size is cut to it.
            std::memcpy(texts[v], stored.text, static_cast<std::size_t>(std::clamp(stored.length, 0, kLevelTextBuffer)));
        } else {
            values[v] = var.representatives[level].number;
        }
    }
}

// Adds up lengths without building the label. The row must hold valid indices, since they select
// label lengths and level names directly.
std::int32_t zlevLenLevelLabel(const ModelSpec* spec, const ModelEffect* effect, const std::int32_t* levels) {
    std::int32_t length = 0;
    for (std::int32_t k = 0; k < effect->constructedCompCount; ++k) {
        const ConstructedEffect& r = component_record(effect, k);
        // A record without labels still contributes its separator, hence the 1 outside the choice.
        length += 1 + (r.labelWidth != 0 ? r.labelLengths[levels[k]] : 0);
    }
    const std::int32_t* classLevels = levels + effect->constructedCompCount;
    for (std::int32_t j = 0; j < effect->classCompCount; ++j) {
        const ClassVarRecord& v = spec->classVars[effect->classComps[j]];
        // Variables flagged as members of a constructed effect add neither text nor separator.
        if (v.constructedMember != 0) continue;
        const std::int32_t numbered = numbered_label_length(v.coding, classLevels[j]);
        // A numbered length already includes its separator, while the stripped level name needs 1
        // added.
        length += numbered != 0 ? numbered : wzstrip(v.levels[classLevels[j]], v.levelNameWidth) + 1;
    }
    return length;
}

// out receives classCount entries for each MULTIMEMBER or COLLECTION component before the effect's
// own levels, so it must be larger than the returned count whenever such components exist. Other
// constructed types write nothing.
std::int32_t zlevGetEfClassLevels(const ModelEffect* effect, std::int32_t column, std::int32_t* out) {
    const std::int32_t* row = effect->columnLevels + static_cast<std::int64_t>(column) * effect->columnLevelWidth;
    std::int32_t n = 0;
    for (std::int32_t k = 0; k < effect->constructedCompCount; ++k) {
        const ConstructedEffect& r = component_record(effect, k);
        const std::int32_t c = row[k];
        if (r.effectType == ConstructedType::Multimember) {
            for (std::int32_t j = 0; j < r.classCount; ++j) {
                // The map has one row per CLASS variable, so a step of columnCount moves to the
                // next variable at the same column c.
                out[n++] = r.memberInverse != nullptr ? r.memberInverse[static_cast<std::int64_t>(j) * r.columnCount + c]
                                                      : kNoLevel;
            }
        } else if (r.effectType == ConstructedType::Collection) {
            // A continuous column of the collection has no CLASS level.
            const std::int32_t w = r.columnCount - r.contCount;
            // The map leaves out the continuous columns, so c is shifted by contCount: with 2
            // continuous columns, column 5 reads entry 3. Testing c first keeps that index from
            // going negative.
            const bool classColumn = c >= r.contCount && r.collectionInverse != nullptr;
            for (std::int32_t j = 0; j < r.classCount; ++j) {
                out[n++] = classColumn ? r.collectionInverse[static_cast<std::int64_t>(j) * w + (c - r.contCount)] : kNoLevel;
            }
        }
    }
    std::copy_n(row + effect->constructedCompCount, effect->classCompCount, out + n);
    return effect->classCompCount;
}

// A result of 0 differs from -1: a MULTIMEMBER or COLLECTION whose variables all lack a level
// gives 0, while a LAG without a level gives -1. Only the MULTIMEMBER case uses seen.
std::int32_t zlevLSMBylevel(const LevelBlock* levelBlock, const ConstructedEffect* record, std::int32_t* columns,
                            std::uint8_t* seen) {
    switch (record->effectType) {
    case ConstructedType::Lag: {
        const std::int32_t level = record->lagSpec != nullptr ? record->lagSpec->currentLevel : kNoLevel;
        if (level < 0) return -1;
        columns[0] = level;
        return 1;
    }
    case ConstructedType::Multimember: return member_columns(levelBlock, record, columns, seen);
    case ConstructedType::Collection: return collection_columns(levelBlock, record, columns);
    default: return -1;
    }
}

std::int32_t zlevEftClValN(const ModelEffect* effect, std::int32_t component) {
    // The number after the last constructed component means the CLASS part and has no record, so
    // it is handled before component_record is called.
    if (component == effect->constructedCompCount) return effect->classCompCount;
    const ConstructedEffect& r = component_record(effect, component);
    switch (r.effectType) {
    case ConstructedType::Multimember:
    case ConstructedType::Lag: return 1;
    // One text slot per CLASS variable, although collection_column accepts just one filled slot
    // among them.
    case ConstructedType::Collection: return r.classCount;
    default: return 0;
    }
}

std::int32_t zlevEfClValN(const ModelEffect* effect) {
    std::int32_t n = 0;
    // The bound is inclusive so that the CLASS part is counted. A COLLECTION of 3 CLASS variables,
    // a LAG and 2 CLASS components give 3 + 1 + 2 = 6.
    for (std::int32_t k = 0; k <= effect->constructedCompCount; ++k) n += zlevEftClValN(effect, k);
    return n;
}

// texts starts at this component's own first text, not at that of the whole effect. The result is
// a row of the level table for the CLASS part and a column of the record otherwise.
std::int32_t zlevEftClValParm(const ModelEffect* effect, std::int32_t component, const char* const* texts,
                              std::int32_t textCount) {
    if (component == effect->constructedCompCount) return class_combination(effect, texts, textCount);
    const ConstructedEffect& r = component_record(effect, component);
    switch (r.effectType) {
    case ConstructedType::Multimember:
    case ConstructedType::Lag: return labelled_column(r, texts, textCount);
    case ConstructedType::Collection: return collection_column(effect->spec, r, texts, textCount);
    default: return kNoLevel;
    }
}

std::int32_t zlevFindContVarInModel(const ModelSpec* spec, const char* name, std::int32_t nameLength,
                                    std::int32_t* position) {
    if (nameLength <= 0 || name == nullptr) return 0;
    bool anyContinuous = false;
    auto match = [&](std::int32_t p) {
        // Set before the names are compared, so a failed search can still tell a model with
        // continuous variables (-1) from one without (0).
        anyContinuous = true;
        const VariableDescriptor* d = spec->variables[p].variable;
        if (!same_name(d, name, nameLength)) return false;
        if (position != nullptr) *position = p;
        return true;
    };
    // Effects are searched in model order, and within an effect the members of constructed
    // components come before its own continuous components; the first match ends the search.
    // position is written only on a match.
    for (std::int32_t i = 0; i < spec->effectCount; ++i) {
        const ModelEffect& e = spec->effects[i];
        for (std::int32_t k = 0; k < e.constructedCompCount; ++k) {
            const ConstructedEffect& r = spec->constructedEffects[e.constructedComps[k]];
            for (std::int32_t m = 0; m < r.contCount; ++m) {
                // same_name rejects a null descriptor, so a match guarantees there is one to read
                // the number from.
                if (match(r.contPositions[m])) return std::abs(spec->variables[r.contPositions[m]].variable->number);
            }
        }
        for (std::int32_t m = 0; m < e.contCompCount; ++m) {
            if (match(e.contComps[m])) return std::abs(spec->variables[e.contComps[m]].variable->number);
        }
    }
    return anyContinuous ? -1 : 0;
}

}  // namespace tavro
