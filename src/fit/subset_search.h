// The best-subset search: for every subset size, the BEST subsets of the
// candidate rows of a bordered packed symmetric matrix with the smallest
// residual (the border's diagonal after the subset is pivoted in), by the
// leaps-and-bounds algorithm of Furnival and Wilson (Technometrics, 1974).
//
// The caller's matrix has order n; its candidate rows and its border row
// are named by their 0-based positions. The search scales the listed rows to
// a unit diagonal, pivots the forced candidates in, orders the others by a
// forward pass and walks the tree of subsets depth first, keeping per size a
// list of the BEST smallest residuals. Subsets are held as codes: W = (n-1)/52
// + 1 doubles, the candidate at caller position x being bit (n-1-x) mod 52 of
// double (n-1-x)/52, each double the exact sum of its members' bit values.
#pragma once

#include <cstdint>
#include <vector>


namespace tavro {

inline constexpr std::int32_t kSubsetBitsPerWord = 52;
inline constexpr double kDefaultStepLimit = 4503599627370496.0;  // 2^52
inline constexpr std::int32_t kScoreCriterion = 4;

// The search codes.
enum SubsetSearchCode : std::int32_t {
    kSubsetComplete = 0,
    kSubsetBadCandidate = 4,     // position out of range or repeated, name repeated or blank
    kSubsetTooMany = 6,          // too many candidates for exact 52-bit codes
    kSubsetCollinear = 7,        // every free candidate collinear with the forced ones
    kSubsetStepLimit = 11,       // the walk reached its step limit
    kSubsetNoVariance = 12,      // a candidate without variance
};

// What the caller hands to zrsqi. candidates holds the c candidate
// positions followed by the border row's position. names holds one
// blank-filled name of nameWidth bytes per caller position (null: no
// names). referenceDiagonals holds one value per caller position, against
// which a zero variance is judged.
struct SubsetSearchArgs {
    double* matrix = nullptr;
    std::int32_t order = 0;
    const std::int32_t* candidates = nullptr;
    std::int32_t candidateCount = 0;
    std::int32_t bestCount = 1;
    std::int32_t criterion = kScoreCriterion;
    double singular = 1e-12;
    const char* names = nullptr;
    std::int32_t nameWidth = 0;
    std::int64_t observationCount = 0;
    std::int32_t forcedCount = 0;
    std::int32_t startSize = 1;
    std::int32_t stopSize = 1;
    const double* referenceDiagonals = nullptr;
    std::int32_t print = 1;
};

// One search: made by zrsqi, run once by zrsqfrw, read by the table and
// freed by zrsqfr. Candidates are indexed 0..c-1 in the caller's list order;
// index c is the border. The working matrices are packed of order c+1 over
// those indices.
struct SubsetSearch {
    double* callerMatrix = nullptr;
    std::int32_t order = 0;          // n
    std::vector<std::int32_t> positions;  // c candidates, then the border
    std::int32_t candidateCount = 0;  // c
    std::int32_t forcedCount = 0;     // INCLUDE
    std::int32_t criterion = kScoreCriterion;
    std::int32_t bestCount = 1;
    std::int32_t startSize = 1;
    std::int32_t stopSize = 1;
    std::int32_t words = 1;       // W
    std::int32_t listLength = 0;  // L = c * BEST
    double singular = 1e-12;
    double epsilon = 0.0;          // c / 2^26
    double storeTolerance = 0.0;   // TOL
    double pivotTolerance = 0.0;
    double fillFactor = 2.0;
    std::int64_t observationCount = 0;
    const double* referenceDiagonals = nullptr;
    const char* callerNames = nullptr;
    std::int32_t nameWidth = 0;
    std::vector<char> nameSlots;   // c names of nameWidth bytes, in list order
    std::int32_t print = 1;

    std::vector<double> scale;       // per candidate index, 1/sqrt(diagonal)
    std::vector<double> scaled;      // the scaled matrix, order c+1; after the
                                     // ordering, forced and ordered pivoted in
    std::vector<double> forcedOnly;  // the scaled matrix with the forced pivoted in
    std::vector<double> bitValues;   // 2^0 .. 2^51
    std::vector<double> bestValues;  // L residuals; slots (k-1)BEST .. kBEST-1 for size k
    std::vector<double> bestCodes;   // L codes of W doubles
    std::vector<char> forcedAccepted;  // per forced candidate: its pivot was made
    std::vector<std::int32_t> ordered;  // the candidates placed by the ordering, in order
    std::vector<double> levels;         // per depth of the walk: regression and product matrices
    std::vector<double> levelCodes;     // per depth: regression, product and scratch codes
    std::int32_t orderedCount = 0;      // k_end (forced included)
    double lastTolerance = 0.0;         // t_last
    double forcedResidual = 0.0;
    double stepCount = 0.0;             // pivots of the product matrices
    double stepLimit = kDefaultStepLimit;
    double subsetsEvaluated = 0.0;      // residuals offered to the lists
    bool toleranceRefused = false;      // notes on: the storing tolerance refused the full set
};

// Makes the search record; 0, or 1 after the out-of-memory message.
std::int32_t zrsqi(const SubsetSearchArgs& args, SubsetSearch** out);
// Runs the search; writes 52 into bitsPerWord and returns the search code.
// With notes on, a refused forced pivot is logged and a full set that the
// storing tolerance refuses sets toleranceRefused (the report notes it).
std::int32_t zrsqfrw(std::int32_t notes, std::int32_t* bitsPerWord, SubsetSearch* s);
// Frees the search record.
void zrsqfr(SubsetSearch* s);

// The double and bit of caller position x in a code of a matrix of order n.
struct SubsetBit {
    std::int32_t word;
    std::int32_t bit;
};
// Where caller position x of a matrix of order n lies in a subset code: its word and bit.
SubsetBit zrsqcnv(std::int32_t x, std::int32_t n);

// Offers a subset of the size with residual r and code to the best list of
// its size: nothing is kept outside START..STOP, at or above the worst kept
// residual, or when the code is already kept; otherwise it goes after every
// kept residual not above r. True when kept.
bool zrsqstr(SubsetSearch& s, std::int32_t size, double r, const double* code);

// The worst kept residual of a size, or minus infinity outside START..STOP
// (so that no bound of that size opens a branch).
double worst_kept(const SubsetSearch& s, std::int32_t size);

// The caller positions of a code, ascending.
std::vector<std::int32_t> decode_subset(const SubsetSearch& s, const double* code);

// The walk over the subsets (after the ordering); returns 0 or 11.
std::int32_t zrsqlp(SubsetSearch& s);

// The symmetric sweep of pivot k over the indices of list (k itself, when
// listed, is skipped): forward (reverse false) pivots k in, reverse takes it
// out again.
void zrsqpvt(double* M, std::int32_t k, const std::vector<std::int32_t>& list, bool reverse);

// The tolerance of pivoting index j into the pivoted indices: t = M(j,j),
// and when t is at least threshold the smallest of t and every pivoted v's
// tolerance after j comes in (each tolerance is 1 - R^2 of the variable on
// the others, the matrix being scaled to a unit diagonal).
double zrsqtst(const double* M, std::int32_t j, const std::vector<std::int32_t>& pivoted, double threshold);

// The diagonal of pivoted index v after index k is pivoted in or out:
// M(v,v) - M(v,k)^2 / M(k,k); minus its reciprocal is v's tolerance.
double pivoted_diagonal_after(const double* M, std::int32_t v, std::int32_t k);

}  // namespace tavro
