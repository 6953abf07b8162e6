// Variable names: the VALIDVARNAME= rule that makes a text a valid name,
// the numbered suffix that makes a name one that is not taken, and the names
// that the columns of a CSV header get under them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::platform {

// VALIDVARNAME=: V7 (V6 alike) keeps the case, UPCASE upper-cases, ANY
// keeps a name as it is.
enum class NameRule : std::uint8_t { V7, Upcase, Any };

// The rule that an option value names (V7 for anything but UPCASE and ANY).
NameRule name_rule(std::string_view option);

// A letter or underscore, then letters, digits and underscores.
bool is_valid_name(std::string_view name);

// The text made a valid name under the rule: every byte that is not a
// letter, digit or underscore becomes "_", a leading digit gets a "_" in
// front, an empty text becomes "_", and UPCASE upper-cases. Under ANY the
// text is kept.
std::string valid_variable_name(std::string_view text, NameRule rule);

// base itself when it is not taken, else base followed by the first number
// from 1 on that makes a name not taken, base cut so that the name holds at
// most maxLength bytes.
std::string free_name(const std::string& base, std::size_t maxLength, const std::function<bool(const std::string&)>& taken);

// The names of a CSV file's columns from its header. A fixed column keeps
// its name as written (a schema names it); of the others, a column without
// a name is named VAR and its number (VAR1 for the first), and under V7 and
// UPCASE a name that is not a valid name, or longer than maxLength bytes, is
// made one and cut to maxLength; a name made so that another column has
// already gets a numbered suffix. The notes say, once for the file, what was
// named or renamed, and which names ANY keeps that statements cannot write.
struct ColumnNames {
    std::vector<std::string> names;
    std::vector<std::string> notes;
};
ColumnNames settle_column_names(const std::vector<std::string>& header, const std::vector<bool>& fixed, NameRule rule,
                                std::size_t maxLength, const std::string& file);

}  // namespace tavro::platform
