// The data pass of one BY group: observations read into rows, strata
// formed, rows sorted per stratum, risk sets built.
#pragma once

#include <cstdint>

namespace tavro {

struct ProcContext;
struct StrataVariable;

// The result of tvgdata for a group that cannot be fitted (besides 0, ready
// to fit, and kExitGroupUnfit, no usable data).
inline constexpr std::int32_t kDataPassNotFitted = 1;

// Reads the current BY group and builds its risk sets: the group's model
// copy, the parameter count and estimation arrays, every observation into
// rowBuffer and onto the row files, the strata (a balanced tree keyed by
// the stratum codes, then the strata list in key order), each stratum's
// rows gathered on the sorted row file by time descending, and each
// stratum handed to its risk-set builder. Returns 0 when the group can be
// fitted, kDataPassNotFitted when it cannot, kExitGroupUnfit (also raised)
// when it has no usable data.
std::int32_t tvgdata(ProcContext* ctx);

// The strata order: the codes of two stratum keys compared variable by
// variable (numbers in the missing-value order, texts as bytes), the key
// starting at offset in each record. Negative, zero or positive.
std::int32_t stratacmf(const void* a, const void* b, std::int32_t length, std::int32_t offset);

// The ordinal suffix of a stratum number: "st", "nd", "rd" or "th".
const char* ordinal_suffix(std::int64_t n);

// The interval of a value among a variable's ascending cut points: 0 for a
// missing value, 1 below the first, c + 1 at or above the last of c.
double cut_point_key(const StrataVariable& v, double value);

// The value that stands for an interval in its label: just below the first
// cut point, just above the last, else the middle of the interval.
double cut_point_representative(const StrataVariable& v, double key);

// The label of an interval in 8 bytes: the missing value's text for key 0,
// " <" below the first cut point, ">=" from the last, "  " between, then
// the representative value.
void cut_point_label(const StrataVariable& v, double key, char* label);

}  // namespace tavro
