# Writes examples/bladder.csv, the bladder cancer recurrence trial of R's
# survival package in its counting-process form (bladder2): one row per
# interval (start, stop] of a subject between recurrences, enum the number of
# the recurrence the interval waits for. Run from the repository root:
#   Rscript examples/bladder.R
suppressMessages(library(survival))
b <- bladder2
write.csv(data.frame(id = b$id, rx = b$rx, number = b$number, size = b$size, start = b$start, stop = b$stop,
                     event = b$event, enum = b$enum),
          "examples/bladder.csv", row.names = FALSE, quote = FALSE)
