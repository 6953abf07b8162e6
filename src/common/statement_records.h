// Records that the statement phase makes for statements whose analyses other
// subsystems run; those subsystems add their fields.
#pragma once

#include <cstdint>

namespace tavro {

struct StatementNode;

struct BayesRecord {
    const StatementNode* node;
    std::int32_t pieceCount;
    std::int32_t splineBaseline;
};

struct FrailtyRecord {
    const StatementNode* randomStatement;
};

struct DirectAdjustRequest {
    const StatementNode* baselineStatement;
};

}  // namespace tavro
