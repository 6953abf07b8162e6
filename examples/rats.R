# Writes examples/rats.csv, the litter-matched tumorigenesis study of R's
# survival package: three rats per litter, one treated (rx = 1); male is 1
# for a male rat. Run from the repository root:
#   Rscript examples/rats.R
suppressMessages(library(survival))
r <- rats
write.csv(data.frame(litter = r$litter, rx = r$rx, male = as.numeric(r$sex == "m"), time = r$time, status = r$status),
          "examples/rats.csv", row.names = FALSE, quote = FALSE)
