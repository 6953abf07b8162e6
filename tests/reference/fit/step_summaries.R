# The printed data summaries of whole steps with BY, STRATA, CLASS and
# SIMPLE, as R counts them. Run from the repository root:
#   Rscript tests/reference/fit/step_summaries.R
#
# The steps (tests/fit/fit_steps_summaries_test.cpp):
#   lung_by   proc tavro data=lung_by simple; by inst; strata sex;
#             class ph_ecog; model time*status(1) = age ph_ecog;
#   veteran   examples/veteran.tav: by trt; strata prior; class celltype;
#             model time*status(0) = karno age celltype
#
# Written to tests/data/fit_steps/summaries.csv, rows
# case,group,stratum,table,key,value, per BY group in data order:
#   nobs    read, used                     (stratum 0: the whole group)
#   levels  k -> the k-th CLASS level of the rows used, sorted (stratum 0)
#   events  total, event, censored         per stratum (numbered 1, 2, ...
#                                          in sorted order of the values)
#   simple  VAR_n, VAR_mean, VAR_sd, VAR_min, VAR_max per stratum: N, mean,
#           sd() (n - 1 divisor), extremes of the rows used
#   freq    LEVEL -> rows used at that level, per stratum
suppressMessages(library(survival))
dp <- "tests/data/datapass"
rows <- NULL
add <- function(case, group, stratum, table, key, value)
  rows <<- rbind(rows, data.frame(case = case, group = group, stratum = stratum, table = table, key = key,
                                  value = if (is.numeric(value)) sprintf("%.17g", value) else value))

# d: the data sorted by the BY variable; used: the rows the step keeps.
summarise <- function(case, d, by, strat, cls, cont, event, used) {
  g <- ifelse(is.na(d[[by]]), ".", as.character(d[[by]]))
  for (gv in unique(g)) {
    ing <- g == gv
    u <- ing & used
    add(case, gv, 0, "nobs", "read", sum(ing)); add(case, gv, 0, "nobs", "used", sum(u))
    levels <- sort(unique(d[[cls]][u]))
    for (k in seq_along(levels)) add(case, gv, 0, "levels", k, as.character(levels[k]))
    svals <- sort(unique(d[[strat]][ing & !is.na(d[[strat]])]))
    for (k in seq_along(svals)) {
      r <- u & !is.na(d[[strat]]) & d[[strat]] == svals[k]
      add(case, gv, k, "events", "total", sum(r)); add(case, gv, k, "events", "event", sum(event[r]))
      add(case, gv, k, "events", "censored", sum(r) - sum(event[r]))
      for (v in cont) {
        x <- d[[v]][r]
        add(case, gv, k, "simple", paste0(v, "_n"), length(x))
        if (length(x) == 0) next
        add(case, gv, k, "simple", paste0(v, "_mean"), mean(x))
        if (length(x) > 1) add(case, gv, k, "simple", paste0(v, "_sd"), sd(x))
        add(case, gv, k, "simple", paste0(v, "_min"), min(x)); add(case, gv, k, "simple", paste0(v, "_max"), max(x))
      }
      for (l in levels) add(case, gv, k, "freq", as.character(l), sum(d[[cls]][r] == l))
    }
  }
}

lung <- read.csv(file.path(dp, "lung_by.csv"), na.strings = ".")
summarise("lung_by", lung, "inst", "sex", "ph_ecog", "age", lung$status == 2,
          complete.cases(lung[, c("time", "status", "age", "ph_ecog", "sex")]))
vet <- read.csv("examples/veteran.csv", stringsAsFactors = FALSE)
summarise("veteran", vet, "trt", "prior", "celltype", c("karno", "age"), vet$status != 0,
          complete.cases(vet[, c("time", "status", "karno", "age", "celltype", "prior")]))
write.csv(rows, "tests/data/fit_steps/summaries.csv", row.names = FALSE, quote = FALSE)
