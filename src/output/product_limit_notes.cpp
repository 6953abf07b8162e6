// The log notes of the product-limit curves of OUTPUT and BASELINE.
#include "output/product_limit_notes.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/messages.h"
#include "host/services.h"

namespace tavro {

namespace {

// "at time 5" without STRATA; with it "at time 5 in stratum 3 and at time 12
// in stratum 4", or "..., and in 4 more strata" past kZeroStrataNamed.
std::string zero_places(const std::vector<ProductLimitNotes::ZeroStratum>& zero, bool strata) {
    char buffer[96];
    if (!strata) {
        std::snprintf(buffer, sizeof buffer, "at time %g", zero.front().time);
        return buffer;
    }
    const std::size_t named = std::min(zero.size(), kZeroStrataNamed);
    const std::size_t more = zero.size() - named;
    std::string text;
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) text += (i + 1 == named && more == 0) ? (named > 2 ? ", and " : " and ") : ", ";
        std::snprintf(buffer, sizeof buffer, "at time %g in stratum %d", zero[i].time, zero[i].number);
        text += buffer;
    }
    if (more > 0) {
        std::snprintf(buffer, sizeof buffer, ", and in %zu more strata", more);
        text += buffer;
    }
    return text;
}

}  // namespace

void log_product_limit_notes(const ProductLimitNotes& notes, const char* statement, bool strata) {
    if (notes.cappedSteps > 0) xpmlog(msg::kProductLimitCap, {MsgArg(static_cast<long long>(notes.cappedSteps))});
    if (!notes.zero.empty())
        xpmlog(msg::kProductLimitZero, {MsgArg(zero_places(notes.zero, strata).c_str()), MsgArg(statement)});
}

}  // namespace tavro
