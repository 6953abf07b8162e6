// Message set numbers that the host's catalogue and the procedure share.
#pragma once

namespace tavro {

// The procedure's own messages.
inline constexpr int kProcMessageSet = 405;

}  // namespace tavro
