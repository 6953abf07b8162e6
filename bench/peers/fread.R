# Times data.table::fread, single-threaded, on the benchmark's CSV file:
#   Rscript bench/peers/fread.R FILE
library(data.table)
setDTthreads(1)
f <- commandArgs(trailingOnly = TRUE)[1]
invisible(fread(f))  # warm the page cache
times <- replicate(5, system.time(fread(f))[["elapsed"]])
cat(sprintf("fread single-threaded: median %.3f s over 5 runs\n", median(times)))
