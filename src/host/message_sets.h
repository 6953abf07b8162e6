// The message sets of the catalogue, each the namespace of its messages'
// constants (msg::effect::kVariableNotFound); the procedure's own set is
// msg:: itself. The message table (host/messages.def) names a row's set by
// its namespace here.
#pragma once

#include <cstdint>

namespace tavro {

namespace msg {
// The procedure's own messages and the texts of its tables, named in msg::.
namespace proc { inline constexpr std::int32_t kSet = 405; }
using namespace proc;
// The cause-specific competing-risks analysis.
namespace causeSpecific { inline constexpr std::int32_t kSet = 325; }
// The labels, titles and notes of the printed tables.
namespace label { inline constexpr std::int32_t kSet = 0; }
// The effect parser and the design library.
namespace effect { inline constexpr std::int32_t kSet = 174; }
// CLASS levels, codings and the orthogonalization.
namespace level { inline constexpr std::int32_t kSet = 172; }
// The carry-over of CONTRAST coefficients.
namespace carryover { inline constexpr std::int32_t kSet = 183; }
// The best-subset score search.
namespace search { inline constexpr std::int32_t kSet = 210; }
// The captions and labels of the constructed-effect detail tables.
namespace details { inline constexpr std::int32_t kSet = 848; }
// The MCMC engine.
namespace mcmc { inline constexpr std::int32_t kSet = 943; }
// The host itself and the programming statements.
namespace host { inline constexpr std::int32_t kSet = 9000; }
// Kernel-catalogue messages written through the journal, numbered by their
// id without the top bit.
namespace journal { inline constexpr std::int32_t kSet = 9001; }
}  // namespace msg

// The procedure's set, which its output manager is given.
inline constexpr std::int32_t kProcMessageSet = msg::proc::kSet;

}  // namespace tavro
