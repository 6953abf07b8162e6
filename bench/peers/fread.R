# Times data.table::fread on the CSV benchmark's files, on one thread and on
# eight, in one run:
#   Rscript bench/peers/fread.R FILE...
# (the files are $TAVRO_BENCH_DIR/tavro_numeric_ROWS.csv, which the
# benchmark BM_ReadNumericCsv makes when absent). Needs the Debian packages
# r-base-core and r-cran-data.table.
library(data.table)
for (f in commandArgs(trailingOnly = TRUE)) {
  for (threads in c(1, 8)) {
    setDTthreads(threads)
    invisible(fread(f))  # warm the page cache
    times <- replicate(5, system.time(fread(f))[["elapsed"]])
    cat(sprintf("fread %s, %d thread(s): median %.3f s over 5 runs\n", basename(f), threads, median(times)))
  }
}
