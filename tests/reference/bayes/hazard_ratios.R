# Reference tables of the Bayesian hazard ratios, written to
# tests/data/bayes/hazard_ratios/. Run from the repository root:
#   Rscript tests/reference/bayes/hazard_ratios.R
#
# The model: veteran (tests/data/inference/veteran_by.csv),
#   model time*status(0) = karno trt celltype karno*trt;  class celltype;
# whose design columns are karno, trt, celltype adeno, large, smallcell
# (squamous, the last level, is the reference), karno*trt. The sample: 1000
# independent draws of the six coefficients from the normal approximation
# of coxph's fit (any draws serve: the reference summarises the same ones),
# written with ten significant digits as an OUTPOST= data set.
#
# Each row of a table is exp(L'beta) over the draws, summarised by
# hazard_ratio_table() of posterior_functions.R (N, mean, SD, the default
# PERCENT= 25 50 75, the 95% equal-tail and HPD intervals). L, written
# beside the summaries, is formed by hand for the three statements
#   hazardratio 'Cell' celltype / diff=pairwise e;
#   hazardratio trt / e;               (karno*trt: karno held at its mean)
#   hazardratio karno / units=10 at(trt=1 2) e;
source("tests/reference/bayes/posterior_functions.R")
suppressMessages(library(survival))
suppressMessages(library(MASS))

out <- "tests/data/bayes/hazard_ratios"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
save <- function(df, name) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)
  write.csv(df, file.path(out, name), row.names = FALSE, quote = FALSE, na = "NA")
}

d <- read.csv("tests/data/inference/veteran_by.csv")
d$celltype <- relevel(factor(d$celltype), ref = "squamous")
fit <- coxph(Surv(time, status) ~ karno + trt + celltype + karno:trt, data = d, ties = "breslow")
set.seed(20260706)
draws <- mvrnorm(1000, coef(fit), vcov(fit))
cols <- c("karno", "trt", "celltypeadeno", "celltypelarge", "celltypesmallcell", "karno_trt")
colnames(draws) <- cols
draws <- apply(draws, 2, function(v) as.numeric(sprintf("%.10g", v)))
sample <- data.frame(Iteration = seq_len(nrow(draws)), draws, LogLike = 0, LogPost = 0)
write.csv(sample, file.path(out, "sample.csv"), row.names = FALSE, quote = FALSE)
s <- read_outpost(file.path(out, "sample.csv"))

unit <- function(k) replace(numeric(6), k, 1)
cell <- function(level) if (level == "squamous") numeric(6) else unit(match(level, c("adeno", "large", "smallcell")) + 2)
levels <- c("adeno", "large", "smallcell", "squamous")
rows <- list()
add <- function(table, description, L) {
  rows[[length(rows) + 1]] <<- data.frame(Table = table, Description = description,
                                          setNames(as.list(L), paste0("_Var", 1:6, "_")),
                                          hazard_ratio_table(s, L), check.names = FALSE)
}
for (a in 1:3) for (b in (a + 1):4) {
  add(1, paste("celltype", levels[a], "vs", levels[b]), cell(levels[a]) - cell(levels[b]))
  add(1, paste("celltype", levels[b], "vs", levels[a]), cell(levels[b]) - cell(levels[a]))
}
add(2, sprintf("trt Unit=1 At karno=%g", mean(d$karno)), unit(2) + mean(d$karno) * unit(6))
for (t in 1:2) add(3, sprintf("karno Unit=10 At trt=%g", t), 10 * unit(1) + 10 * t * unit(6))
save(do.call(rbind, rows), "hazard_ratios.csv")
