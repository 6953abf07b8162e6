// Writes the survival data sets of the whole-analysis benchmarks for the
// given row counts, for runs of the tavro command and of the peer scripts:
//     tavro_bench_data 1000000 10000000
// makes $TAVRO_BENCH_DIR/tavro_cox_ROWS.csv (default folder /tmp) for each
// count whose file is absent, and prints the paths.
#include <cstdio>
#include <cstdlib>

#include "cox_bench_data.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavro_bench_data ROWS...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const long long rows = std::atoll(argv[i]);
        if (rows < 1) {
            std::fprintf(stderr, "tavro_bench_data: %s is not a row count\n", argv[i]);
            return 2;
        }
        std::printf("%s\n", tavro_bench::cox_bench_csv(rows).c_str());
    }
    return 0;
}
