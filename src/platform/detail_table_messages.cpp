// The catalogue's messages of the LAG design tables (set 174) and the
// captions of the constructed-effect detail tables (set 848).
#include "platform/messages.h"

namespace tavro::platform {

namespace {
// Set 174 is shared: 81 is taken by the EFFECT statement's messages and 85 by the design set-up,
// which is why the numbers below skip them.
constexpr int kDesign = 174;
constexpr int kCaptions = 848;
}  // namespace

// Fills two sets with different kinds of text: errors with the names filled in, then Plain
// captions. The conversions fix the number, order and type of the arguments a caller passes, so
// rewording a text must keep them as they are.
void add_detail_table_messages(MessageCatalogue* c) {
    c->add(kDesign, 77, Severity::Error, "The LAG effect %s has two observations of one subject in one period.");
    // Numbers 78 and 79 split the duplicate check by a variable's value, not 0 against 0. Both
    // take the effect first and the variable second; swapped names would still format, but the
    // message would mislead.
    c->add(kDesign, 78, Severity::Error,
           "The LAG effect %s has two observations of one subject in one period among the observations whose %s is not 0.");
    c->add(kDesign, 79, Severity::Error,
           "The LAG effect %s has two observations of one subject in one period among the control observations (%s = 0).");
    // Three names: the effect, then the two data sets. Number 84 takes the same three in the same
    // order.
    c->add(kDesign, 80, Severity::Error,
           "The LAG effect %s has two observations of one subject in one period in the data sets %s and %s.");
    // Numbers 82, 83 and 84 mirror 77, 78 and 80: all observations, those whose variable is not 0,
    // and a pair of data sets. The control observations of 79 have no counterpart here.
    c->add(kDesign, 82, Severity::Error, "The LAG effect %s has no subject whose WITHIN= values are all present.");
    c->add(kDesign, 83, Severity::Error,
           "The LAG effect %s has no subject whose WITHIN= values are all present among the observations whose %s is not 0.");
    c->add(kDesign, 84, Severity::Error, "The LAG effect %s has no subject in the data sets %s and %s.");
    c->add(kDesign, 92, Severity::Error,
           "The control observations of the LAG effect %s (%s = 0) must have a missing response.");

    // Captions come in a long form that names the effect and a short one without arguments, such
    // as 900 with 903, or 906 with 907. A caller that changes from one to the other must change
    // its arguments too.
    c->add(kCaptions, 900, Severity::Plain, "Knots for Spline Effect %s");
    c->add(kCaptions, 901, Severity::Plain, "Basis Details for Spline Effect %s");
    // The variable comes first and the effect second, the reverse of the errors above: x and s
    // give "Basis Details for Variable x of Spline Effect s".
    c->add(kCaptions, 902, Severity::Plain, "Basis Details for Variable %s of Spline Effect %s");
    c->add(kCaptions, 903, Severity::Plain, "Spline Knots");
    c->add(kCaptions, 904, Severity::Plain, "Basis Details");
    c->add(kCaptions, 905, Severity::Plain, "Constructed Effect Information");
    c->add(kCaptions, 906, Severity::Plain, "Levels of Multimember Effect %s");
    c->add(kCaptions, 907, Severity::Plain, "Constructed Effect Levels");
    c->add(kCaptions, 908, Severity::Plain, "Columns of Collection Effect %s");
    c->add(kCaptions, 940, Severity::Plain, "Scaling of Polynomial Effect %s");
    c->add(kCaptions, 941, Severity::Plain, "Polynomial Scaling");
    c->add(kCaptions, 950, Severity::Plain, "Details of Polynomial Effect %s");
    // From here to 962 the texts are fixed words without conversions, so a number or setting that
    // belongs with one has to be shown separately.
    c->add(kCaptions, 951, Severity::Plain, "Number of Variables");
    c->add(kCaptions, 952, Severity::Plain, "Degree");
    c->add(kCaptions, 953, Severity::Plain, "Largest Power of a Variable");
    c->add(kCaptions, 954, Severity::Plain, "Number of Terms");
    c->add(kCaptions, 955, Severity::Plain, "Standardization Method");
    c->add(kCaptions, 956, Severity::Plain, "Moments");
    c->add(kCaptions, 957, Severity::Plain, "Weighted Moments");
    c->add(kCaptions, 958, Severity::Plain, "Range");
    c->add(kCaptions, 959, Severity::Plain, "Standardization");
    c->add(kCaptions, 960, Severity::Plain, "Center");
    c->add(kCaptions, 961, Severity::Plain, "Scale");
    c->add(kCaptions, 962, Severity::Plain, "Center and Scale");
    c->add(kCaptions, 963, Severity::Plain, "Polynomial Details");
    c->add(kCaptions, 970, Severity::Plain, "Lag Design Levels of %s for Effect %s");
    c->add(kCaptions, 971, Severity::Plain, "Lag Design");
    c->add(kCaptions, 972, Severity::Plain, "Lag Design of %s for Effect %s");
    c->add(kCaptions, 980, Severity::Plain, "Details of Lag Effect %s");
    c->add(kCaptions, 981, Severity::Plain, "Lag Information");
    c->add(kCaptions, 982, Severity::Plain, "Number of Lags");
    c->add(kCaptions, 983, Severity::Plain, "Period Variable");
    c->add(kCaptions, 984, Severity::Plain, "Lagged Variable");
    c->add(kCaptions, 985, Severity::Plain, "Design Role Variable");
    // Two forms of one label: 986 without a number, and 987 with one, where 2 gives "Within
    // Variable 2".
    c->add(kCaptions, 986, Severity::Plain, "Within Variable");
    c->add(kCaptions, 987, Severity::Plain, "Within Variable %d");
}

}  // namespace tavro::platform
