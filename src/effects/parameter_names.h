// Parameter-name formatting: each design column gets a short name (a valid
// variable name of at most W characters, W the host's maximum name length)
// and a label of at most 256 characters, made of the levels of its CLASS
// components and the names of its continuous components. The naming code
// describes the CLASS variables in ClassNameRecords (made by zmnalcl), their
// levels in LevelNameNodes, and the columns in ParameterNameEntries; zmnprcl
// prepares the levels' texts and zmname joins each column's parts. Name
// fields are 32 bytes and label fields 256, blank-padded.
#pragma once

#include <cstdint>

#include "host/anchor.h"

namespace tavro {

inline constexpr std::int32_t kNameField = 32;
inline constexpr std::int32_t kLabelField = 256;

struct LevelNameNode;

// A counted text (length, pointer); a null pointer means absent.
struct CountedText {
    std::int32_t length;
    const char* text;
};

// One CLASS variable or constructed effect.
struct ClassNameRecord {
    char name[kNameField];        // the variable name
    char reflev[kNameField];      // the reference level's text
    char scratch[kLabelField];    // work area of zmnprcl
    char label[kLabelField];      // the variable's label: prefix of level labels
    std::int32_t nfl;             // characters reserved for level texts in names (at least 2 count)
    std::int32_t nflen;
    std::int32_t cprefix;         // characters of the name that prefix parameter names; -1 derived
    std::int32_t lprefix;         // characters of the label that prefix level labels; -1 the whole, balanced
    std::int32_t nameWidth;       // a narrower name width when positive and below W
    CountedText sepnv;            // between label prefix and level text; absent: one blank
    LevelNameNode* levelChain;
    char blankName[kNameField];
    char order;
    std::int32_t varnum;
    std::int32_t nclasses;
    std::int32_t classnum;
    std::int32_t index;
    std::int16_t numeric;  // a numeric variable: its level labels are aligned left together
    std::int16_t reflevfound;
    std::int16_t firstinfun;
    std::int16_t orthcoding;
};

// One level of a CLASS variable.
struct LevelNameNode {
    LevelNameNode* next;
    char classText[kNameField];     // the level text used for names
    char label[kLabelField];        // the level text used for labels
    char effectName[kNameField];    // an effect-specific name text
    char effectLabel[kLabelField];  // an effect-specific label text
    ClassNameRecord* owner;
    char namePart[kNameField];      // made by zmnprcl: name prefix and level
    double freq;
    std::int16_t addflag;
};

// One continuous component of a column: its name and label.
struct QuantNameComponent {
    char name[kNameField];
    char label[kLabelField];
};

// One design column of an effect.
struct ParameterNameEntry {
    char name[kNameField];    // result
    char label[kLabelField];  // result
    LevelNameNode** classComponents;      // nclass levels, one per CLASS component
    QuantNameComponent** quantComponents;  // nquant continuous components
    std::int32_t nclass;
    std::int32_t nquant;
    std::int32_t leadingEffectSpecific;  // leading CLASS components that use their effect-specific texts
    CountedText sepint;                  // between label parts; absent: " * "
    std::int16_t continuousFirst;
    std::int32_t functionNumber;
    std::int32_t effectNumber;
};

// count cleared records from the pool, names W blanks, labels 256 blanks,
// cprefix and lprefix -1; null when the pool has no room.
ClassNameRecord* zmnalcl(std::int32_t count, HostPool* pool);
// Prepares each record's level labels (prefix, separator, level text within
// 256) and level name parts (name prefix and valid level text within W).
void zmnprcl(ClassNameRecord* records, std::int32_t count);
// Builds name and label of each entry.
void zmname(ParameterNameEntry* entries, std::int32_t count);
// Makes a level text usable in a name: mode 0 cleans a number's text under
// VALIDVARNAME other than ANY (+ P, - N, . D); another mode hands it to the
// host's zname.
void zmzname(void* context, char* text, std::int32_t width, std::int32_t mode);
// Appends separator and source (both without trailing blanks) to a
// blank-padded target within its length; the separator only between two
// non-empty texts.
void zmnlcon(char* target, const char* source, std::int32_t targetLength, std::int32_t sourceLength,
             const char* separator, std::int32_t separatorLength);
// Writes a suffix into each entry's name: mode 0 after the name (moved left
// to end within width), otherwise over the name's last characters.
void zmnsuff(ParameterNameEntry* entries, std::int32_t count, std::int32_t width, const char* suffix,
             std::int32_t suffixLength, std::int32_t mode);
// Blanks the target, then fills it with the non-blank characters of first
// and then of second.
void zmncomp(char* target, const char* first, const char* second, std::int32_t targetLength,
             std::int32_t firstLength, std::int32_t secondLength);
// Copies a W-character name left-justified (stopping at a NUL), blank-padded.
void zmnjust(const char* source, char* target);
// Debug dumps of the entries and of the records; 0.
std::int32_t zmnduef(const ParameterNameEntry* entries, std::int32_t count);
std::int32_t zmnducl(const ClassNameRecord* records, std::int32_t count);

}  // namespace tavro
