/*
 * Turns the column headings of an input file into usable variable names and writes notes on what
 * was changed. The settling runs in two passes over the headings: the first keeps names and
 * records them in a set, the second makes a name for each remaining column and checks it against
 * that set. Names are compared in upper case throughout, so two that differ only in case count as
 * the same.
 */
#include "platform/column_names.h"

#include <cctype>
#include <unordered_set>

#include "platform/options.h"

namespace tavro::platform {

namespace {

constexpr std::size_t kNamesListed = 20;  // names a note lists before "and N more"
constexpr char kUnnamed[] = "VAR";        // a column without a name is VAR and its number

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool name_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The items joined by ", ", the first kNamesListed of them.
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    // With 23 items, 20 are written and the tail reads "and 3 more".
    for (std::size_t i = 0; i < items.size() && i < kNamesListed; ++i) out += (i == 0 ? "" : ", ") + items[i];
    if (items.size() > kNamesListed) out += " and " + std::to_string(items.size() - kNamesListed) + " more";
    return out;
}

const char* rule_text(NameRule rule) {
    switch (rule) {
    case NameRule::V7: return "V7";
    case NameRule::Upcase: return "UPCASE";
    case NameRule::Any: return "ANY";
    }
    return "V7";
}

}  // namespace

NameRule name_rule(std::string_view option) {
    const std::string v = upper(std::string(option));
    if (v == "ANY") return NameRule::Any;
    if (v == "UPCASE") return NameRule::Upcase;
    // Unrecognised or empty option text falls back to V7 without an error.
    return NameRule::V7;
}

bool is_valid_name(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (const char c : name) {
        if (!name_byte(c)) return false;
    }
    return true;
}

// Works byte by byte, so a multibyte character can give several underscores. "unit price" becomes
// "unit_price", "2nd" becomes "_2nd", and empty text becomes "_" except under ANY, which returns
// the text untouched.
std::string valid_variable_name(std::string_view text, NameRule rule) {
    if (rule == NameRule::Any) return std::string(text);
    std::string name(text);
    for (char& c : name) {
        if (!name_byte(c)) c = '_';
        if (rule == NameRule::Upcase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) name.insert(name.begin(), '_');
    return name;
}

std::string free_name(const std::string& base, std::size_t maxLength, const std::function<bool(const std::string&)>& taken) {
    if (!taken(base)) return base;
    for (int k = 1;; ++k) {
        const std::string number = std::to_string(k);
        // The base is shortened to make room for the number: with maxLength 8, "longname" gives
        // "longnam1", and from 10 on "longna10".
        const std::size_t keep = maxLength > number.size() ? maxLength - number.size() : 0;
        const std::string candidate = base.substr(0, keep) + number;
        if (!taken(candidate)) return candidate;
    }
}

// fixed must have an entry for each heading; a fixed column keeps its heading whatever the rule or
// length.
ColumnNames settle_column_names(const std::vector<std::string>& header, const std::vector<bool>& fixed, NameRule rule,
                                std::size_t maxLength, const std::string& file) {
    ColumnNames out;
    out.names = header;
    // The names kept as written are taken first: a name made for another
    // column gives way to them.
    std::unordered_set<std::string> taken;
    std::vector<std::size_t> made;
    std::vector<std::string> keptInvalid;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        // A well-formed name that is too long also fails here, and is cut in the second pass.
        const bool valid = is_valid_name(name) && name.size() <= maxLength;
        const bool keep = fixed[i] || (!name.empty() && (rule == NameRule::Any || valid));
        if (!keep) {
            made.push_back(i);
            continue;
        }
        taken.insert(upper(name));
        // Only ANY can bring an invalid name that is not fixed this far, hence the wording of its
        // note.
        if (!fixed[i] && !is_valid_name(name)) keptInvalid.push_back("'" + name + "'");
    }
    std::vector<std::string> unnamed, renamed;
    for (const std::size_t i : made) {
        // Numbers count from 1 over all columns: an unnamed third column is VAR3, or VAR31 if VAR3
        // is taken.
        std::string base = header[i].empty() ? kUnnamed + std::to_string(i + 1)
                                             : valid_variable_name(header[i], rule == NameRule::Any ? NameRule::V7 : rule);
        // Cut first, because free_name returns a free base unchanged, whatever its length.
        if (base.size() > maxLength) base.resize(maxLength);
        out.names[i] = free_name(base, maxLength, [&](const std::string& n) { return taken.count(upper(n)) != 0; });
        // Recorded at once so that later columns avoid it: "a b" and "a-b" become a_b and a_b1.
        taken.insert(upper(out.names[i]));
        if (header[i].empty()) unnamed.push_back("column " + std::to_string(i + 1) + " as " + out.names[i]);
        else renamed.push_back("'" + header[i] + "' as " + out.names[i]);
    }
    if (!unnamed.empty()) out.notes.push_back("Columns of " + file + " that have no name are read as: " + listed(unnamed) + ".");
    if (!renamed.empty()) {
        out.notes.push_back("Column names of " + file + " that are not valid variable names are read under VALIDVARNAME=" +
                            rule_text(rule) + " as: " + listed(renamed) + ".");
    }
    if (!keptInvalid.empty()) {
        out.notes.push_back("Column names of " + file +
                            " that are not valid variable names are kept under VALIDVARNAME=ANY, and statements cannot name them: " +
                            listed(keptInvalid) + ".");
    }
    return out;
}

}  // namespace tavro::platform
