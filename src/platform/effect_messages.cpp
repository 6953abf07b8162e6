// The catalogue's messages of the EFFECT statement processing: set 174.
#include "platform/messages.h"

namespace tavro::platform {

namespace {
// The set is shared with the design set-up and the LAG design tables, which hold 36 to 41, 77 to
// 80, 82 to 85 and 92. Those numbers are not free here.
constexpr int kSet = 174;
}  // namespace

// Severity follows what the text says happens: a Note tells of an option ignored, replaced or
// adjusted, or of a plain fact, while an Error states a condition the effect cannot have. A text
// that names its fallback must change together with that fallback.
void add_constructed_effect_messages(MessageCatalogue* c) {
    c->add(kSet, 23, Severity::Error,
           "The number of WEIGHT= variables of the MULTIMEMBER effect %s differs from the number of its variables.");
    // Variable first, then effect, as in 25, 74 and 97. Both are strings, so a swap would go
    // unnoticed by the formatting.
    c->add(kSet, 24, Severity::Error, "Variable %s of the MULTIMEMBER effect %s is not a CLASS variable.");
    c->add(kSet, 25, Severity::Error, "Variable %s of the COLLECTION effect %s is neither a CLASS variable nor numeric.");
    c->add(kSet, 26, Severity::Note,
           "KNOTMETHOD=MULTISCALE does not apply to the truncated power function basis; KNOTMETHOD=EQUAL is used.");
    c->add(kSet, 27, Severity::Note, "KNOTMIN= and KNOTMAX= do not apply to the truncated power function basis.");
    c->add(kSet, 28, Severity::Note, "DATABOUNDARY does not apply to the truncated power function basis.");
    c->add(kSet, 29, Severity::Note, "KNOTMIN= and KNOTMAX= are ignored with DATABOUNDARY.");
    c->add(kSet, 60, Severity::Note,
           "KNOTMETHOD=LISTWITHBOUNDARY does not apply to the truncated power function basis; KNOTMETHOD=LIST is used.");
    // Two ints in a row, the degree and then the least number of knots; nothing in the format
    // tells them apart.
    c->add(kSet, 61, Severity::Error, "A B-spline of degree %d with KNOTMETHOD=LISTWITHBOUNDARY needs at least %d knots.");
    c->add(kSet, 62, Severity::Note, "Knots of effect %s that repeat a value more than %d times were dropped.");
    c->add(kSet, 64, Severity::Note, "DELIMITER= of effect %s has more than one character; only the first is used.");
    c->add(kSet, 65, Severity::Note, "DELIMITER= of effect %s is empty; a blank is used.");
    c->add(kSet, 67, Severity::Error, "The EFFECT statement for %s lists no variables.");
    c->add(kSet, 68, Severity::Note, "KNOTMIN= and KNOTMAX= are ignored with KNOTMETHOD=LISTWITHBOUNDARY.");
    c->add(kSet, 69, Severity::Error, "The POLYNOMIAL effect %s cannot contain CLASS variables.");
    c->add(kSet, 72, Severity::Note, "LABELSTYLE=EXPAND is ignored when EXPONENT is given.");
    c->add(kSet, 73, Severity::Error, "The SPLINE effect %s has no basis functions.");
    c->add(kSet, 74, Severity::Error, "The lagged variable %s of the LAG effect %s is not a CLASS variable.");
    c->add(kSet, 75, Severity::Error, "The LAG effect %s needs WITHIN=.");
    c->add(kSet, 76, Severity::Error, "The LAG effect %s needs PERIOD=.");
    // The two numbers come before the name: 5, 3 and s give "STARTLEVEL=5 is greater than
    // ENDSCALE=3 in the SPLINE effect s."
    c->add(kSet, 81, Severity::Error, "STARTLEVEL=%d is greater than ENDSCALE=%d in the SPLINE effect %s.");
    // A natural cubic spline is linear beyond its outer knots and has as many basis functions as
    // knots, the constant included. Two knots therefore leave only the constant and x, a straight
    // line.
    c->add(kSet, 86, Severity::Note, "A natural cubic spline with fewer than three knots is a straight line.");
    c->add(kSet, 87, Severity::Note, "The natural cubic spline %s has degree 3; DEGREE= is ignored.");
    c->add(kSet, 88, Severity::Note,
           "The natural cubic spline %s uses the truncated power function basis; BASIS=BSPLINE is ignored.");
    c->add(kSet, 90, Severity::Error, "The knot list of the natural cubic spline %s has two equal knots.");
    c->add(kSet, 95, Severity::Note, "PERCENTILELIST is empty; PERCENTILES(3) is used.");
    // Both ends are allowed by the wording: 0 and 100 are valid, while 100.5 is reported, with %g
    // keeping its fraction.
    c->add(kSet, 96, Severity::Error, "The percentile %g of PERCENTILELIST does not lie from 0 to 100.");
    c->add(kSet, 97, Severity::Error, "Variable %s of effect %s is not numeric.");
}

}  // namespace tavro::platform
