#include "design/containment.h"

#include "effects/list_ops.h"

namespace tavro {

// Placeholder until the containment of effects with constructed components
// lands: effects without them compare by their CLASS components when their
// continuous components agree as multisets; any other pair is unrelated.
std::int32_t zlevefc(const ModelEffect* a, const ModelEffect* b) {
    if (a == b) return kListsEqual;
    if (a->constructedCompCount != 0 || b->constructedCompCount != 0) return kListsUnrelated;
    const std::int32_t w = sizeof(std::int32_t);
    if (zlstcmpMul(a->contComps, a->contCompCount, b->contComps, b->contCompCount, w) != kListsEqual) return kListsUnrelated;
    return zlstcmp(a->classComps, a->classCompCount, b->classComps, b->classCompCount, w);
}

}  // namespace tavro
