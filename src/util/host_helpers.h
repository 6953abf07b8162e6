// Pool blocks, output-object methods by key, the output-failure exit and the
// module-initialisation hook.
#pragma once

#include <cstdint>

#include "host/anchor.h"
#include "host/data_set.h"
#include "host/scratch_services.h"

namespace tavro {

// Allocates a block from a host pool; new blocks read as zero.
void* vmalcp_handler(HostPool* pool, std::uint64_t size, std::int32_t flags);
// Allocates a block from a host pool, as vmalcp_handler does.
void* vmalloc_handler(HostPool* pool, std::uint64_t size, std::int32_t flags);
// Returns a block to its pool (size -1 when not known; flags 4).
std::int64_t vmfree_handler(HostPool* pool, void* block, std::int64_t size, std::int32_t flags);

// Calls the method with the integer key of an object, searching its class
// chain from cls (null: the object's own class); 0x80008001 when no class of
// the chain has the key.
std::int32_t wobmth(OutputObject* object, OutputClass* cls, std::int32_t key, std::int32_t count, OutputAttr* items);

// Logs a failed output-object status and ends the step with 120, except for
// the one benign status, for which it returns.
void zkvtexit(std::int32_t status);

// Opens a sequential utility file with the step's work-file request (a
// library of blanks, the name "UTILITY "); the host's status.
std::int32_t open_utility_file(SeqFile** cell);

// Module-initialisation hook; does nothing.
void himodcn();

// A typed block from a host pool.
template <class T>
T* pool_new(HostPool* pool, std::int64_t count = 1, std::int32_t flags = 0x3004) {
    return static_cast<T*>(vmalcp_handler(pool, static_cast<std::uint64_t>(count) * sizeof(T), flags));
}

// Reads the next observation of the data set's current BY group (through
// the BY-group service when the data set asks for it); 1 or 0.
std::int32_t next_group_observation(DataSet* dataSet);

// When the data file made variable character (a value on some line was not
// a number), a note that names the value, its line and how to read the
// variable as numbers; nothing otherwise.
void note_text_line(const VariableDescriptor* variable);

}  // namespace tavro
