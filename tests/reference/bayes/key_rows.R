# The key,value rows of the piecewise reference scripts: put() adds one row
# per element of a value under "case:name<index>", written at full precision
# by write_rows() into tests/data/bayes.
out <- "tests/data/bayes"
fmt <- function(v) sprintf("%.17g", v)
rows <- list()
put <- function(case, name, value) {
  rows[[length(rows) + 1]] <<- data.frame(key = paste0(case, ":", name, seq_along(value) - 1), value = fmt(value))
}
write_rows <- function(file) write.csv(do.call(rbind, rows), file.path(out, file), row.names = FALSE, quote = FALSE)
