# Whole steps over lung, veteran and colon: what the data pass of each BY
# group and stratum must count. Run from the repository root:
#   Rscript tests/reference/datapass/step_counts.R
#
# Files written to tests/data/datapass/:
#   lung_by.csv     lung sorted by inst (the missing inst first), for BY inst
#   colon_freq.csv  colon (deaths) with a frequency f = 1 + id %% 3
#   steps.csv       per case, BY group and stratum: rows read, rows used
#                   (response, covariates, FREQ valid), frequency total of
#                   the rows used, events (frequency-weighted), and from
#                   survfit n.risk at the first (largest-n) event time and
#                   the number of distinct event times
suppressMessages(library(survival))
out <- "tests/data/datapass"
num <- function(v) ifelse(is.na(v), ".", sprintf("%.17g", v))
write_set <- function(d, name) {
  d[] <- lapply(d, function(v) if (is.numeric(v)) num(v) else as.character(v))
  write.csv(d, file.path(out, paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
}
lung_d <- read.csv(file.path(out, "lung.csv"), na.strings = ".")
vet_d <- read.csv(file.path(out, "veteran.csv"), na.strings = ".", stringsAsFactors = FALSE)
colon_d <- read.csv(file.path(out, "colon.csv"), na.strings = ".", stringsAsFactors = FALSE)
lung_by <- lung_d[order(!is.na(lung_d$inst), lung_d$inst), ]
write_set(lung_by, "lung_by")
colon_d$f <- 1 + colon_d$id %% 3
write_set(colon_d, "colon_freq")

rows <- NULL
# d: the data; group, stratum: key vectors (NULL for one); event: 0/1;
# used: the rows the pass keeps; f: frequencies; start: entry times or NULL.
count_case <- function(case, d, group, stratum, event, used, f = rep(1, nrow(d)), start = NULL) {
  g <- if (is.null(group)) rep("1", nrow(d)) else ifelse(is.na(group), ".", as.character(group))
  s <- if (is.null(stratum)) rep("1", nrow(d)) else as.character(stratum)
  for (gv in unique(g)) {
    ing <- g == gv
    svals <- sort(unique(s[ing & !is.na(s)]))
    for (k in seq_along(svals)) {
      r <- ing & !is.na(s) & s == svals[k]
      u <- r & used
      y <- if (is.null(start)) Surv(d$time[u], event[u]) else Surv(start[u], d$time[u], event[u])
      risk <- NA; times <- 0
      if (sum(event[u]) > 0) {
        fit <- survfit(y ~ 1, weights = f[u])
        e <- fit$n.event > 0
        risk <- max(fit$n.risk[e]); times <- sum(e)
      }
      rows <<- rbind(rows, data.frame(case = case, group = gv, stratum = k, read = sum(r), used = sum(u),
                                      freq = sum(f[u]), events = sum(f[u] * event[u]), first_risk = num(risk),
                                      event_times = times))
    }
  }
}
ok <- function(...) Reduce(`&`, lapply(list(...), function(v) !is.na(v)))

# proc tavro data=lung_by; class sex; model time*status(1) = age sex; by inst;
ld <- lung_by
count_case("lung_by_inst", ld, ld$inst, NULL, as.numeric(ld$status == 2), ok(ld$time, ld$status, ld$age, ld$sex))
# proc tavro data=lung; strata ph_ecog; model time*status(1) = age wt_loss;
ld <- lung_d
count_case("lung_strata", ld, NULL, ld$ph_ecog, as.numeric(ld$status == 2), ok(ld$time, ld$status, ld$age, ld$wt_loss))
# proc tavro data=lung; strata age(60 70); class sex; model time*status(1) = sex;
cut_age <- cut(ld$age, c(-Inf, 60, 70, Inf), right = FALSE)
count_case("lung_cuts", ld, NULL, as.integer(cut_age), as.numeric(ld$status == 2), ok(ld$time, ld$status, ld$sex))
# proc tavro data=veteran; class celltype; strata trt; model time*status(0) = karno celltype;
vd <- vet_d
count_case("veteran_strata", vd, NULL, vd$trt, vd$status, ok(vd$time, vd$status, vd$karno))
# proc tavro data=veteran; model (entry, time)*status(0) = karno; with entry = diagtime
count_case("veteran_counting", vd, NULL, NULL, vd$status, ok(vd$time, vd$status, vd$karno) & vd$diagtime < vd$time,
           start = vd$diagtime)
# proc tavro data=colon_freq; class rx; strata sex; freq f; model time*status(0) = age nodes rx;
cd <- colon_d
count_case("colon_freq", cd, NULL, cd$sex, cd$status, ok(cd$time, cd$status, cd$age, cd$nodes), f = cd$f)
write.csv(rows, file.path(out, "steps.csv"), row.names = FALSE, quote = FALSE)
