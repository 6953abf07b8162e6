#include "platform/csv_values.h"

#include <algorithm>
#include <string>

#include "host/missing.h"
#include "platform/formats.h"

namespace tavro::platform::csv_read {

namespace {

bool is_digit(char c) { return static_cast<unsigned>(c - '0') < 10; }

}  // namespace

CommaNumber read_comma_number(std::string_view f, double* value) {
    const std::size_t comma = f.find(',');
    if (comma == std::string_view::npos || f.find(',', comma + 1) != std::string_view::npos ||
        f.find('.') != std::string_view::npos)
        return CommaNumber::No;
    // A digit beside the comma: "," alone or ",A" (".A", a special missing
    // value) are no numbers.
    if (!(comma > 0 && is_digit(f[comma - 1])) && !(comma + 1 < f.size() && is_digit(f[comma + 1]))) return CommaNumber::No;
    // The field with a point, on the stack unless it is long.
    char shortCopy[64];
    std::string longCopy;
    char* copy = shortCopy;
    if (f.size() > sizeof shortCopy) {
        longCopy.resize(f.size());
        copy = longCopy.data();
    }
    std::copy(f.begin(), f.end(), copy);
    copy[comma] = '.';
    const std::string_view point(copy, f.size());
    double v = 0;
    if (parse_number(point, &v) && !is_missing(v)) {
        *value = v;
        return CommaNumber::Read;
    }
    return number_too_large(point) ? CommaNumber::TooLarge : CommaNumber::No;
}

}  // namespace tavro::platform::csv_read
