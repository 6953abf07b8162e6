// A transfer of bytes whole through calls that may each move fewer: the
// loop that every file write and read of the host shares.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace tavro::platform {

// Moves count bytes at a position by calls of move(bytes, count, at), each
// of which may move fewer (a call that does not use the position, write(2),
// ignores it); a call interrupted by a signal is made again. False with
// errno set when one fails or moves nothing (EIO then).
template <class Bytes, class Move>
bool move_whole(Bytes* bytes, std::int64_t count, std::int64_t at, Move move) {
    while (count > 0) {
        const ssize_t n = move(bytes, static_cast<std::size_t>(count), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        count -= n;
        at += n;
    }
    return true;
}

}  // namespace tavro::platform
