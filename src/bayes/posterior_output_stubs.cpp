// Stand-ins for the posterior output until it is built: each does nothing
// and reports success.
#include "bayes/posterior_output.h"

namespace tavro {

std::int32_t tvgbssd(ProcContext*) { return 0; }
std::int32_t tvgbsnd(ProcContext*, DataSet*, VariableList*) { return 0; }
void tvgbpost(ProcContext*) {}
void tvgbpfit(ProcContext*) {}
void FirstChainOnly(ProcContext*, DataSet*, VariableList*) {}
void tvghazr(ProcContext*, DataSet*, VariableList*) {}

}  // namespace tavro
