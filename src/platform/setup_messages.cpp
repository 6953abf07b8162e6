// The catalogue's messages of the constructed-effect set-up: set 174.
#include "platform/messages.h"

namespace tavro::platform {

// The constructed-effect set-up: knots that do not fit the data, the
// standardization of polynomials, bases too large to hold (set 174).
void add_constructed_setup_messages(MessageCatalogue* c) {
    constexpr int kSet = 174;
    c->add(kSet, 63, Severity::Error, "A knot of the LIST for variable %s lies outside the range of its values.");
    c->add(kSet, 70, Severity::Error,
           "The centre of the POLYNOMIAL effect %s cannot be computed: the observations used have no weight.");
    c->add(kSet, 71, Severity::Error,
           "The scale of the POLYNOMIAL effect %s cannot be computed: fewer than two observations were used.");
    c->add(kSet, 89, Severity::Error, "The knots of a natural cubic spline must differ from one another.");
    c->add(kSet, 91, Severity::Error,
           "The interior knots of the LISTWITHBOUNDARY list for variable %s lie outside the range of its values.");
    c->add(kSet, 98, Severity::Error, "The SPLINE effect %s asks for %g knots or columns, more than can be held.");
}

}  // namespace tavro::platform
