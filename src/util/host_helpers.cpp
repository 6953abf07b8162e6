#include "util/host_helpers.h"

#include <cstring>

#include "host/messages.h"
#include "host/status.h"
#include "host/services.h"

namespace tavro {

void* vmalcp_handler(HostPool* pool, std::uint64_t size, std::int32_t flags) {
    return pool->ops->allocate(pool, size, flags);
}

void* vmalloc_handler(HostPool* pool, std::uint64_t size, std::int32_t flags) {
    return pool->ops->allocate(pool, size, flags);
}

std::int64_t vmfree_handler(HostPool* pool, void* block, std::int64_t size, std::int32_t flags) {
    return pool->ops->release(pool, block, size, flags);
}

std::int32_t wobmth(OutputObject* object, OutputClass* cls, std::int32_t key, std::int32_t count,
                    OutputAttr* items) {
    for (OutputClass* c = cls != nullptr ? cls : object->cls; c != nullptr; c = c->parent) {
        const auto index = static_cast<std::int32_t>(static_cast<std::uint32_t>(key) & static_cast<std::uint32_t>(c->mask));
        for (MethodEntry* e = c->methods[index]; e != nullptr; e = e->next) {
            if (e->key == key) {
                MethodDescriptor* d = e->descriptor;
                return d->routine(object, e->bound, static_cast<std::int64_t>(d->value), static_cast<std::int64_t>(count),
                                  items, e);
            }
        }
    }
    return static_cast<std::int32_t>(kStatusNoMethod);
}

void zkvtexit(std::int32_t status) {
    xprrlog(0, static_cast<std::uint32_t>(status));
    const auto word = static_cast<std::uint32_t>(status);
    if (status_facility(word) == 0x3f && status_number(word) == 0x35) return;
    xexit(kExitOutputSystem, 0);
}

void himodcn() {}

std::int32_t open_utility_file(SeqFile** cell) {
    SeqFileRequest request{};
    std::memcpy(request.library, "        ", 8);
    std::memcpy(request.name, "UTILITY ", 8);
    request.options = 0x80000008u;
    return xcopen(cell, &request);
}

std::int32_t next_group_observation(DataSet* ds) {
    if (ds == nullptr) return 0;
    ObservationRequest request{};
    request.dataSet = ds;
    if ((ds->flags & kDataSetByService) != 0) {
        xybyget(&request);
        return request.result != 0 ? 1 : 0;
    }
    request.functionCode = 11;
    request.flags = kRequestDirect;
    const std::int32_t status = ds->ops->next(&request);
    if (status == 0 && (ds->flags & kDataSetError) == 0) {
        ++ds->observationCounter;
        return request.result != 0 ? 1 : 0;
    }
    xofprc(&request, status, kReportReadFailure);
    return request.result != 0 ? 1 : 0;
}

void note_text_line(const VariableDescriptor* variable) {
    if (variable == nullptr || variable->textLine <= 0) return;
    const MsgArg name[] = {MsgArg(static_cast<std::int32_t>(variable->nameLength)), MsgArg(variable->name, variable->nameLength)};
    xpmlog(msg::kVariableReadAsText,
           {name[0], name[1], MsgArg(variable->textValueLength), MsgArg(variable->textValue, variable->textValueLength),
            MsgArg(static_cast<long long>(variable->textLine)), name[0], name[1],
            MsgArg(variable->schemaPath != nullptr ? variable->schemaPath : "")});
}

}  // namespace tavro
