/*
 * Turns variable names, level texts and separators into the name and label of a design column.
 * Records come blank from zmnalcl; once they and their level chains are filled, zmnprcl rewrites
 * the level labels in place and builds each level's name part, and zmname then joins those parts
 * per column. That order matters, and zmnprcl must run once per record, since a second run would
 * put the prefix before the labels again. Fields are blank-padded without a terminating NUL, so
 * text is read and written by width. The two dump functions print the same structures.
 */
#include "effects/parameter_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/services.h"
#include "util/host_helpers.h"
#include "util/strings.h"

namespace tavro {

namespace {

constexpr std::size_t kLabel = kLabelField;
constexpr std::size_t kHalfLabel = 128;
constexpr std::size_t kMinimumPart = 8;  // label parts are not cut below this while balancing
constexpr std::int32_t kValidNameOption = 8;
// Digits, point, signs and exponent letter: 14 characters. zmzname passes that count as a literal,
// so the two must change together.
constexpr const char* kNumberCharacters = "1234567890.-+E";
constexpr const char* kNameCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz0123456789";

// W: the host's maximum variable-name length, at most the name field.
std::int32_t name_width() { return std::min(zvnamlen(), kNameField); }

// A field's text without trailing blanks, ending at a NUL.
std::string text_of(const char* field, std::int32_t width) {
    std::int32_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    // Only trailing blanks go; leading blanks stay part of the text, which align_numeric_labels
    // relies on having handled earlier.
    return std::string(field, static_cast<std::size_t>(wzstrip(field, n)));
}

// Writes a text into a blank-padded field, cut at the width.
void put(char* field, std::int32_t width, const std::string& text) {
    // Exactly width bytes are written and no NUL, so a text that fills the field leaves it
    // unterminated.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(width));
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', static_cast<std::size_t>(width) - n);
}

std::string cut(std::string text, std::size_t width) {
    if (text.size() > width) text.resize(width);
    return text;
}

bool valid_names_any() {
    char buffer[kValidNameOption + 1] = {};
    std::int32_t length = kValidNameOption;
    // A failed option lookup counts as not ANY, so number texts are then cleaned.
    if (xyrcgef("VALIDVARNAME", 12, buffer, &length) != 0) return false;
    return length >= 3 && wzstcmn(buffer, 3, "ANY", 3) == 0;
}

// Characters of a variable's name that prefix its levels' name parts: with
// w its name width, cprefix when given, else w less the room reserved for
// the level (nfl, at least 2); never more than the name.
std::int32_t name_prefix_length(const ClassNameRecord& r) {
    const std::int32_t big = name_width();
    const std::int32_t w = r.nameWidth > 0 && r.nameWidth < big ? r.nameWidth : big;
    // The level's room is capped at w so the prefix length cannot go negative. With w 32 and
    // cprefix -1, nfl 0 reserves 2 and gives 30, nfl 8 gives 24, and nfl 40 gives 0. A cprefix of
    // 0 is a real setting and means no prefix.
    std::int32_t p = r.cprefix >= 0 ? r.cprefix : w - std::min(std::max(r.nfl, 2), w);
    if (p != 0) p = std::min(p, static_cast<std::int32_t>(text_of(r.name, big).size()));
    return p;
}

std::string name_prefix(const ClassNameRecord& r) {
    return text_of(r.name, name_width()).substr(0, static_cast<std::size_t>(name_prefix_length(r)));
}

// Fits prefix, separator and value within 256: an unlimited prefix (lprefix
// -1) and a long value share the room about evenly; then the longest part
// above 8 characters loses characters until the label fits.
std::string balanced_label(std::string prefix, std::string separator, std::string value, bool unlimited) {
    auto total = [&] { return prefix.size() + separator.size() + value.size(); };
    // With a one-character separator, prefix 100 and value 200 cut the value to 155; 200 and 200
    // become 128 and 127; prefix 250 and value 50 cut the prefix to 205. Each case ends at 256 in
    // one step, so the loop below mainly serves a prefix limited by lprefix.
    if (unlimited && total() > kLabel) {
        if (value.size() + separator.size() > kHalfLabel) {
            if (prefix.size() <= kHalfLabel) {
                value.resize(kLabel - separator.size() - prefix.size());
            } else {
                prefix.resize(kHalfLabel);
                value.resize(kHalfLabel - std::min(kHalfLabel, separator.size()));
            }
        } else if (prefix.size() > kHalfLabel) {
            prefix.resize(kLabel - separator.size() - value.size());
        }
    }
    // The longer of prefix and value gives up a character, the prefix on a tie, and the separator
    // shrinks only when both are down to 8 or fewer. Limited parts of 200, 1 and 100 end as 155, 1
    // and 100.
    while (total() > kLabel) {
        if (prefix.size() >= value.size() && prefix.size() > kMinimumPart) {
            prefix.pop_back();
        } else if (value.size() >= prefix.size() && value.size() > kMinimumPart) {
            value.pop_back();
        } else if (separator.size() > prefix.size() && separator.size() > value.size() && separator.size() > kMinimumPart) {
            separator.pop_back();
        } else {
            break;
        }
    }
    return prefix + separator + value;
}

// A level text becomes the variable's label prefix, the separator and the
// text, written through the record's scratch area.
void prefix_level_label(ClassNameRecord& r, char* levelLabel) {
    std::string prefix = text_of(r.label, kLabelField);
    // An lprefix of 0 empties the prefix, and -1 leaves it whole for balanced_label to share out.
    if (r.lprefix >= 0 && static_cast<std::size_t>(r.lprefix) < prefix.size()) prefix.resize(static_cast<std::size_t>(r.lprefix));
    std::string separator;
    // Without a prefix there is no separator either, so a blank variable label leaves the level
    // text without a stray leading blank.
    if (!prefix.empty()) separator = r.sepnv.text != nullptr ? std::string(r.sepnv.text, static_cast<std::size_t>(r.sepnv.length)) : " ";
    const std::string value = text_of(levelLabel, kLabelField);
    put(r.scratch, kLabelField, balanced_label(prefix, separator, value, r.lprefix == -1));
    std::memcpy(levelLabel, r.scratch, kLabelField);
}

// Numeric levels formatted right-aligned lose the leading blanks all of
// them share.
void align_numeric_labels(ClassNameRecord& r) {
    // Starting at the full width makes an empty chain and a chain of wholly blank labels both end
    // in the early return below. One blank label among others does not affect the minimum.
    std::int32_t shared = kLabelField;
    for (const LevelNameNode* n = r.levelChain; n != nullptr; n = n->next) {
        std::int32_t lead = 0;
        while (lead < kLabelField && n->label[lead] == ' ') ++lead;
        shared = std::min(shared, lead);
    }
    if (shared == 0 || shared == kLabelField) return;
    for (LevelNameNode* n = r.levelChain; n != nullptr; n = n->next) {
        // Labels with 2 and 1 leading blanks share 1, so "  5" and " 10" become " 5" and "10" and
        // stay right-aligned to each other. The ranges overlap, hence memmove.
        std::memmove(n->label, n->label + shared, static_cast<std::size_t>(kLabelField - shared));
        std::memset(n->label + kLabelField - shared, ' ', static_cast<std::size_t>(shared));
    }
}

void prepare_level_name(const ClassNameRecord& r, LevelNameNode* n) {
    // The effect-specific text is cleaned in place but gets no name prefix here; zmname adds that
    // when it uses the text.
    if (n->effectName[0] != '\0' && !text_of(n->effectName, kNameField).empty()) zmzname(nullptr, n->effectName, kNameField, 0);
    char cleaned[kNameField];
    // Cleaning works on a copy because classText must keep the original level text, which the
    // dumps print.
    std::memcpy(cleaned, n->classText, kNameField);
    zmzname(nullptr, cleaned, kNameField, 0);
    const std::int32_t w = name_width();
    // The prefix comes first, so when the two exceed the host's name width it is the end of the
    // level text that is lost.
    put(n->namePart, kNameField, cut(name_prefix(r) + text_of(cleaned, kNameField), static_cast<std::size_t>(w)));
    zmzname(nullptr, n->namePart, w, 1);
}

// The dump's rule: 51 dashes, on the print destination.
void dump_rule() {
    xpselec(0, -1);
    xpslog("%s", {MsgArg("---------------------------------------------------")});
    xpselec(0, 0);
}

// The line is passed as an argument, not as the format, so a percent sign in a name or label
// prints as it is.
void dump_line(const std::string& line) { xpslog("%s", {MsgArg(line.c_str())}); }

std::string padded(const char* field, std::int32_t width) { return std::string(field, static_cast<std::size_t>(width)); }

}  // namespace

ClassNameRecord* zmnalcl(std::int32_t count, HostPool* pool) {
    auto* records = pool_new<ClassNameRecord>(pool, count, 0x3006);
    if (records == nullptr) return nullptr;
    const std::int32_t w = name_width();
    for (std::int32_t i = 0; i < count; ++i) {
        ClassNameRecord& r = records[i];
        std::memset(r.name, ' ', static_cast<std::size_t>(w));
        std::memset(r.blankName, ' ', static_cast<std::size_t>(w));
        std::memset(r.scratch, ' ', kLabelField);
        std::memset(r.label, ' ', kLabelField);
        // The cleared value 0 would mean "no prefix", so the derived default has to be set
        // explicitly.
        r.cprefix = -1;
        r.lprefix = -1;
    }
    return records;
}

void zmnprcl(ClassNameRecord* records, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        ClassNameRecord& r = records[i];
        // Must come before the prefixing: afterwards the shared blanks would sit behind the prefix
        // and could no longer be found at the start of the label.
        if (r.numeric != 0) align_numeric_labels(r);
        for (LevelNameNode* n = r.levelChain; n != nullptr; n = n->next) {
            prefix_level_label(r, n->label);
            prefix_level_label(r, n->effectLabel);
        }
        for (LevelNameNode* n = r.levelChain; n != nullptr; n = n->next) prepare_level_name(r, n);
    }
}

void zmzname(void* context, char* text, std::int32_t width, std::int32_t mode) {
    if (mode != 0) {
        zname(context, text, width);
        return;
    }
    std::int32_t length = 0, start = 0;
    wzstjls(text, width, 'L', &length, &start);
    // A NUL and whatever follows it become blanks, so the length taken below covers only the real
    // text.
    if (const std::int32_t nul = wzstpos(text, width, '\0'); nul >= 0) std::memset(text + nul, ' ', static_cast<std::size_t>(width - nul));
    if (valid_names_any()) return;
    const std::int32_t n = wzstrip(text, width);
    // Only texts made wholly of number characters go on; a word such as "Male" is left alone, as
    // is one starting with E.
    if (n == 0 || text[0] == 'E' || wzstver(text, n, kNumberCharacters, 14) >= 0) return;
    for (std::int32_t i = 0; i < n; ++i) {
        if (std::strchr(kNameCharacters, text[i]) != nullptr) continue;
        // "-1.5" becomes "N1D5" and "1E+05" becomes "1EP05", so values differing only in sign keep
        // different names.
        text[i] = text[i] == '+' ? 'P' : text[i] == '-' ? 'N' : text[i] == '.' ? 'D' : '_';
    }
}

void zmnlcon(char* target, const char* source, std::int32_t targetLength, std::int32_t sourceLength,
             const char* separator, std::int32_t separatorLength) {
    // The target is copied before it is rewritten, so repeated calls can grow one field: blank,
    // then "A", then "A * B". Text beyond targetLength is dropped silently.
    std::string joined = text_of(target, targetLength);
    const std::string added = text_of(source, sourceLength);
    if (!joined.empty() && !added.empty() && separator != nullptr) joined.append(separator, static_cast<std::size_t>(separatorLength));
    joined += added;
    put(target, targetLength, joined);
}

void zmname(ParameterNameEntry* entries, std::int32_t count) {
    const std::int32_t w = name_width();
    for (std::int32_t k = 0; k < count; ++k) {
        ParameterNameEntry& e = entries[k];
        const std::string separator = e.sepint.text != nullptr ? std::string(e.sepint.text, static_cast<std::size_t>(e.sepint.length)) : " * ";
        const auto sepLength = static_cast<std::int32_t>(separator.size());
        std::string classPart, contPart;
        char classLabel[kLabelField], contLabel[kLabelField];
        // zmnlcon reads its target as well as writing it, so both label buffers must be blank
        // before the first part is added.
        std::memset(classLabel, ' ', kLabelField);
        std::memset(contLabel, ' ', kLabelField);
        for (std::int32_t i = 0; i < e.nclass; ++i) {
            const LevelNameNode* n = e.classComponents[i];
            std::string part;
            if (i < e.leadingEffectSpecific) {
                // The prefix is joined here because prepare_level_name only cleaned effectName;
                // namePart in the other branch already contains it. The level's owner must be set
                // for this.
                part = cut(name_prefix(*n->owner) + text_of(n->effectName, kNameField), static_cast<std::size_t>(w));
                zmnlcon(classLabel, n->effectLabel, kLabelField, kLabelField, separator.c_str(), sepLength);
            } else {
                part = text_of(n->namePart, kNameField);
                zmnlcon(classLabel, n->label, kLabelField, kLabelField, separator.c_str(), sepLength);
            }
            classPart = cut(classPart + part, static_cast<std::size_t>(w));
        }
        for (std::int32_t j = 0; j < e.nquant; ++j) {
            const QuantNameComponent* q = e.quantComponents[j];
            const std::string name = text_of(q->name, kNameField);
            // Each later component keeps at least one character.
            const std::int32_t room = w - e.nquant + j - static_cast<std::int32_t>(classPart.size() + contPart.size()) + 1;
            // With w 32, a class part of 10 and three names of 25, the rooms are 20, 1 and 1,
            // which fills the 32 exactly. When the class part already takes the whole width, room
            // is not positive and the names add nothing.
            if (room > 0) contPart += name.substr(0, static_cast<std::size_t>(room));
            std::string label = text_of(q->label, kLabelField);
            // A lone continuous component without a label keeps a blank label; beside other
            // components its name stands in, so that the joined label does not lose a factor.
            if (label.empty() && (e.nquant > 1 || e.nclass > 0)) label = name;
            zmnlcon(contLabel, label.c_str(), kLabelField, static_cast<std::int32_t>(label.size()), separator.c_str(), sepLength);
        }
        const bool continuousFirst = e.continuousFirst != 0;
        put(e.name, kNameField, cut(continuousFirst ? contPart + classPart : classPart + contPart, static_cast<std::size_t>(w)));
        // The leading part is copied whole and the other appended, so a column with only one kind
        // of component gets no separator.
        std::memcpy(e.label, continuousFirst ? contLabel : classLabel, kLabelField);
        zmnlcon(e.label, continuousFirst ? classLabel : contLabel, kLabelField, kLabelField, separator.c_str(), sepLength);
    }
}

void zmnsuff(ParameterNameEntry* entries, std::int32_t count, std::int32_t width, const char* suffix,
             std::int32_t suffixLength, std::int32_t mode) {
    const std::int32_t w = width < 1 ? name_width() : std::min(width, kNameField);
    const std::int32_t s = std::min(suffixLength, w);
    for (std::int32_t k = 0; k < count; ++k) {
        char* name = entries[k].name;
        const std::int32_t l = std::min(wzstrip(name, kNameField), w);
        // With w 32 and a suffix of 3, a name of 31 characters has it written at 29, losing its
        // last 2, while a name of 5 gets it at 5. In the other mode the name of 5 is overwritten
        // from 2, and one shorter than the suffix from 0.
        const std::int32_t at = mode == 0 ? std::min(l, w - s) : std::max(0, l - s);
        std::memcpy(name + at, suffix, static_cast<std::size_t>(s));
    }
}

void zmncomp(char* target, const char* first, const char* second, std::int32_t targetLength,
             std::int32_t firstLength, std::int32_t secondLength) {
    // The target is blanked before the sources are read, so neither source may overlap it.
    std::memset(target, ' ', static_cast<std::size_t>(std::max(0, targetLength)));
    std::int32_t at = 0;
    for (const auto& [text, length] : {std::pair{first, firstLength}, std::pair{second, secondLength}}) {
        for (std::int32_t i = 0; i < length && at < targetLength; ++i) {
            // Inner blanks vanish too: "A B" and " C" give "ABC". The second text gets only the
            // room the first leaves.
            if (text[i] != ' ') target[at++] = text[i];
        }
    }
}

void zmnjust(const char* source, char* target) {
    const std::int32_t w = name_width();
    std::int32_t i = 0;
    while (i < w && source[i] == ' ') ++i;
    std::int32_t n = 0;
    while (i + n < w && source[i + n] != '\0') ++n;
    // The text is copied into a string before the write, so source and target may be the same
    // field. A blank source gives a blank target.
    put(target, w, std::string(source + i, static_cast<std::size_t>(n)));
}

std::int32_t zmnduef(const ParameterNameEntry* entries, std::int32_t count) {
    const std::int32_t w = name_width();
    if (count > 1) {
        dump_rule();
        dump_line("Name (func num,effect num,nways) -> vars -> levels");
        dump_rule();
    }
    char numbers[64];
    for (std::int32_t k = 0; k < count; ++k) {
        const ParameterNameEntry& e = entries[k];
        // A column with both kinds of component prints two lines, and the third number in
        // parentheses counts the components of that line's kind.
        if (e.nclass > 0) {
            std::snprintf(numbers, sizeof numbers, " (%-5d,%-5d,%-5d) ->", e.functionNumber, e.effectNumber, e.nclass);
            std::string line = "CLASS: " + padded(e.name, w) + numbers;
            for (std::int32_t i = 0; i < e.nclass; ++i) (line += ' ') += padded(e.classComponents[i]->owner->name, w);
            line += " ->";
            for (std::int32_t i = 0; i < e.nclass; ++i) (line += ' ') += padded(e.classComponents[i]->classText, w);
            xpselec(0, -1);
            dump_line(line);
            xpselec(0, 0);
        }
        if (e.nquant > 0) {
            std::snprintf(numbers, sizeof numbers, " (%-5d,%-5d,%-5d) ->", e.functionNumber, e.effectNumber, e.nquant);
            std::string line = "QUANT: " + padded(e.name, w) + numbers;
            for (std::int32_t j = 0; j < e.nquant; ++j) (line += ' ') += padded(e.quantComponents[j]->name, w);
            xpselec(0, -1);
            dump_line(line);
            xpselec(0, 0);
        }
        // An absent separator prints as empty here, although zmname joins with " * " in that case.
        // The closing period makes trailing blanks visible.
        const std::string separator = e.sepint.text != nullptr ? std::string(e.sepint.text, static_cast<std::size_t>(e.sepint.length)) : "";
        dump_line("sepint   = " + separator + ".");
    }
    if (count > 1) dump_rule();
    return 0;
}

std::int32_t zmnducl(const ClassNameRecord* records, std::int32_t count) {
    const std::int32_t w = name_width();
    char line[400];
    for (std::int32_t k = 0; k < count; ++k) {
        const ClassNameRecord& r = records[k];
        dump_rule();
        dump_line("name     = " + padded(r.name, w) + ".");
        // zmnalcl leaves reflev cleared rather than blank, so a leading NUL means it was not set
        // and would otherwise put NULs into the line.
        dump_line("reflev   = " + (r.reflev[0] == '\0' ? std::string() : padded(r.reflev, w)) + ".");
        dump_line("label    = " + text_of(r.label, kLabelField) + ".");
        const std::pair<const char*, std::int32_t> numbers[] = {
            {"nfl      = %d.", r.nfl},          {"nflen    = %d.", r.nflen},         {"cprefix  = %d.", r.cprefix},
            {"lprefix  = %d.", r.lprefix}};
        for (const auto& [format, value] : numbers) {
            std::snprintf(line, sizeof line, format, value);
            dump_line(line);
        }
        dump_line("sepnv    = " + (r.sepnv.text != nullptr ? std::string(r.sepnv.text, static_cast<std::size_t>(r.sepnv.length)) : "") + ".");
        // An unset order is 0, and printing it with %c would end the line before its period, so a
        // blank is shown.
        std::snprintf(line, sizeof line, "order    = %c.", r.order != 0 ? r.order : ' ');
        dump_line(line);
        const std::pair<const char*, std::int32_t> more[] = {
            {"varnum   = %d.", r.varnum},        {"nclasses = %d.", r.nclasses},     {"classnum = %d.", r.classnum},
            {"index    = %d.", r.index},         {"numeric  = %d.", r.numeric},      {"reflevfound= %d.", r.reflevfound},
            {"firstinfun= %d.", r.firstinfun},   {"orthcoding= %d.", r.orthcoding}};
        for (const auto& [format, value] : more) {
            std::snprintf(line, sizeof line, format, value);
            dump_line(line);
        }
        for (const LevelNameNode* n = r.levelChain; n != nullptr; n = n->next) {
            dump_rule();
            dump_line("  class    = " + padded(n->classText, w) + ".");
            // After zmnprcl this shows the label with its prefix, while the class line above still
            // shows the bare level text.
            dump_line("  label    = " + text_of(n->label, kLabelField) + ".");
            std::snprintf(line, sizeof line, "  freq     = %g.", n->freq);
            dump_line(line);
            std::snprintf(line, sizeof line, "   addflag = %d.", n->addflag);
            dump_line(line);
            std::snprintf(line, sizeof line, "  next     = %p.", static_cast<const void*>(n->next));
            dump_line(line);
        }
    }
    dump_rule();
    return 0;
}

}  // namespace tavro
