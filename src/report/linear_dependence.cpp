/*
 * Goes through the parameters in order, writes each one whose status is not '1' as a line of text
 * from its row of the packed swept matrix, and adds that line to the target object as a footnote.
 * Nothing is kept between calls.
 */
#include "report/linear_dependence.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/records.h"
#include "host/messages.h"
#include "host/output_keys.h"
#include "host/packed.h"
#include "host/services.h"
#include "util/output_items.h"

namespace tavro {

namespace {

constexpr std::size_t kLineLimit = 200;
constexpr double kSmallestCoefficient = 1e-6;
constexpr std::size_t kIndent = 6;

std::string name_of(const ParameterName& n) { return std::string(n.text, static_cast<std::size_t>(n.length)); }

std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// The line of parameter i: its name, " = " and its terms.
std::string dependence_line(std::int32_t i, const char* status, const double* swept, const ParameterName* names) {
    std::string line(kIndent, ' ');
    line += name_of(names[i]) + " = ";
    bool first = true;
    for (std::int32_t j = 0; j < i; ++j) {
        const double a = swept[packed_index(i, j)];
        // Written as a negated comparison so that a NaN coefficient is dropped too.
        if (status[j] == '0' || !(std::fabs(a) > kSmallestCoefficient)) continue;
        // The first term keeps its own sign; later terms show theirs as the operator, so 2 and
        // -0.5 give "2 * A - 0.5 * B".
        if (first) line += number(a) + " * " + name_of(names[j]) + " ";
        else line += std::string(a > 0.0 ? "+ " : "- ") + number(std::fabs(a)) + " * " + name_of(names[j]) + " ";
        first = false;
    }
    if (first) {
        char text[160];
        xpmstr(text, sizeof text, msg::kNoTermQualified);
        line += text;
    }
    // A long combination is cut at 200 characters, wherever that falls in a term.
    if (line.size() > kLineLimit) line.resize(kLineLimit);
    return line;
}

}  // namespace

void tvgplc(OutputObject* target, std::int32_t n, const char* status, const double* swept, const ParameterName* names) {
    bool firstLine = true;
    for (std::int32_t i = 0; i < n; ++i) {
        if (status[i] == '1') continue;
        const std::string line = dependence_line(i, status, swept, names);
        // The flag is 1 on the first line issued, which need not be that of parameter 0, since
        // estimable parameters are passed over.
        OutputAttr items[] = {int_item(out::kFootnoteLine, firstLine ? 1 : 0), int_item(out::kFootnoteAlignment, 'l'),
                              text_handle_item(out::kText, kvttxt(line.data(), static_cast<std::int64_t>(line.size())))};
        output_call(target, out::kFootnote, items);
        firstLine = false;
    }
}

}  // namespace tavro
