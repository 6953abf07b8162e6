// Large work arrays that ask the system for transparent huge pages before
// they are first written. Where the system gives huge pages only on request
// (the usual setting), an array of tens of MB otherwise faults in 4 KiB at a
// time, and on a virtual machine each fault can cost tens of microseconds:
// 80 MB zeroed took 0.6 s in small pages against 0.012 s in huge ones on
// the development machine.
#pragma once

#include <cstddef>
#include <vector>

namespace tavro {

// Asks for huge pages over the whole 2 MiB pages inside [data, data +
// bytes), before their first write. A hint: where the system refuses it,
// nothing changes.
void ask_huge_pages(const void* data, std::size_t bytes);

// v.reserve(n), its storage asked for huge pages.
template <class T>
void reserve_huge(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    ask_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace tavro
