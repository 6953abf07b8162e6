// Small services of the EFFECT statement processing.
#include "effects/constructed_build.h"

#include <cstring>

#include "common/current_step.h"
#include "host/services.h"

namespace tavro {

HostPool* constructed_pool() { return current_context()->host.procPool; }

// The block has one byte more than the text and comes cleared, which supplies the closing NUL.
// With length 0 the text pointer is not read.
char* constructed_copy_text(const char* text, std::int32_t length) {
    auto* copy = constructed_new<char>(length + 1);
    if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
    return copy;
}

std::string_view constructed_variable_name(DataSet* dataSet, std::int32_t number) {
    const VariableDescriptor* d = nullptr;
    // Numbers below 1 are turned away before the lookup. The view returned points into the
    // descriptor's own name, so it must not outlive the descriptor.
    if (number < 1 || xvname(dataSet, number, &d) != 0 || d == nullptr) return {};
    return {d->name, static_cast<std::size_t>(d->nameLength)};
}

}  // namespace tavro
