# Reference values of the discrete conditional likelihood (coxph with
# ties = "exact") at three coefficient vectors (zero, the optimum, a far
# point), on the data that coxph.R writes, and of clogit on infert; and of
# Firth's penalised Breslow likelihood on small data.
# Run from the repository root after coxph.R:
#   Rscript tests/reference/likelihood/discrete.R
#
# Output files as in coxph.R: point, kind (0 beta, 1 log likelihood,
# 2 score, 3 information packed by rows), i, j, value. The score of the
# exact method is not among coxph's residuals; it is the score vector that
# the fitting routines form at the initial values (iter.max = 0), taken on
# exit from them. coxexact.fit works on scaled columns and leaves there the
# Newton step I_s^-1 U_s in those units, from which U = I (step / scale);
# agexact.fit leaves U itself. Each score is checked against central
# differences of coxph's log likelihood. The log likelihood and the
# information are coxph's (its var: the counting-process fit comes back as
# a bare list).
suppressMessages(library(survival))
out <- "tests/data/likelihood"
num <- function(df) {
  df[] <- lapply(df, function(v) sprintf("%.17g", as.numeric(v)))
  df
}
save_data <- function(df, name) write.csv(num(df), file.path(out, name), row.names = FALSE, quote = FALSE)
read_data <- function(name) read.csv(file.path(out, name))

captured <- new.env()
invisible(suppressMessages({
  trace("coxexact.fit", where = asNamespace("survival"), print = FALSE,
        exit = quote({assign("u", cfit$u / rescale, envir = captured); assign("step", TRUE, envir = captured)}))
  trace("agexact.fit", where = asNamespace("survival"), print = FALSE,
        exit = quote({assign("u", agfit$u, envir = captured); assign("step", FALSE, envir = captured)}))
}))

exact_fit <- function(formula, d, b)
  coxph(formula, data = d, ties = "exact", init = b, control = coxph.control(iter.max = 0))
at <- function(formula, d, b) {
  fit <- exact_fit(formula, d, b)
  info <- solve(fit$var)
  u <- get("u", envir = captured)
  if (get("step", envir = captured)) u <- info %*% u
  u <- as.numeric(u)
  h <- 1e-5
  num <- sapply(seq_along(b), function(k) {
    e <- rep(0, length(b)); e[k] <- h
    (exact_fit(formula, d, b + e)$loglik[2] - exact_fit(formula, d, b - e)$loglik[2]) / (2 * h)
  })
  stopifnot(all(abs(num - u) < 1e-5 * (1 + abs(u))))
  list(loglik = fit$loglik[2], score = u, info = info)
}
write_points <- function(name, points) {
  rows <- list()
  for (k in seq_along(points)) {
    r <- points[[k]]
    p <- length(r$beta)
    rows[[length(rows) + 1]] <- data.frame(point = k - 1, kind = 0, i = seq_len(p) - 1, j = 0, value = r$beta)
    rows[[length(rows) + 1]] <- data.frame(point = k - 1, kind = 1, i = 0, j = 0, value = r$loglik)
    rows[[length(rows) + 1]] <- data.frame(point = k - 1, kind = 2, i = seq_len(p) - 1, j = 0, value = unname(r$score))
    for (i in 1:p) for (j in 1:i)
      rows[[length(rows) + 1]] <- data.frame(point = k - 1, kind = 3, i = i - 1, j = j - 1, value = r$info[i, j])
  }
  write.csv(num(do.call(rbind, rows)), file.path(out, paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
}
save_case <- function(name, formula, d, far = NULL) {
  opt <- coxph(formula, data = d, ties = "exact")
  b1 <- unname(opt$coefficients)
  p <- length(b1)
  se <- sqrt(diag(opt$var))
  b2 <- if (is.null(far)) b1 + 3 * se * rep(c(1, -1), length.out = p) else far
  points <- lapply(list(rep(0, p), b1, b2), function(b) c(list(beta = b), at(formula, d, b)))
  write_points(name, points)
}
rep_rows <- function(d) d[rep(seq_len(nrow(d)), d$freq), ]

lungc <- read_data("lung.csv")
ov <- read_data("ovarian.csv")
bl <- read_data("bladder.csv")
hr <- read_data("heart.csv")

f_lung <- Surv(time, status) ~ age + sex + ph_ecog
save_case("lung_discrete", f_lung, lungc)
save_case("lung_offset_discrete", Surv(time, status) ~ age + sex + ph_ecog + offset(offset), lungc)
save_case("ovarian_freq_discrete", Surv(time, status) ~ age + ecog_ps + rx, rep_rows(ov))
save_case("bladder_strata_discrete", Surv(time, status) ~ rx + size + number + strata(stratum), bl)
save_case("heart_discrete", Surv(start, time, status) ~ age + year + surgery + transplant, hr)
save_case("lung_extreme_discrete", Surv(time, status) ~ age, lungc, far = 500 / diff(range(lungc$age)))

# Conditional logistic regression: one stratum per matched set, every row
# at the same time, the cases the events.
inf <- infert[, c("case", "spontaneous", "induced", "stratum")]
inf$time <- 1
inf$status <- inf$case
save_data(inf, "infert.csv")
cl <- clogit(case ~ spontaneous + induced + strata(stratum), data = inf)
bc <- unname(coef(cl))
f_inf <- Surv(time, status) ~ spontaneous + induced + strata(stratum)
pts <- lapply(list(c(0, 0), bc, bc + c(1.5, -1.5)), function(b) c(list(beta = b), at(f_inf, inf, b)))
stopifnot(abs(pts[[2]]$loglik - cl$loglik[2]) < 1e-9 * abs(cl$loglik[2]))
write_points("infert_discrete", pts)

# ---- Firth's penalty on the Breslow likelihood:
#   l*(b) = l(b) + 1/2 log det I(b),  U*_k = U_k + 1/2 d/db_k log det I(b),
# with l, U and I from coxph at b (iter.max = 0) and the derivative of the
# log determinant by central differences of coxph's information, with
# Richardson extrapolation over the steps h and h/2 (error O(h^4)).
breslow_at <- function(formula, d, b) {
  fit <- coxph(formula, data = d, ties = "breslow", init = b, control = coxph.control(iter.max = 0),
               model = TRUE)
  info <- solve(vcov(fit))
  list(loglik = fit$loglik[2], score = colSums(as.matrix(residuals(fit, "score"))), info = info,
       logdet = as.numeric(determinant(info, logarithm = TRUE)$modulus))
}
firth_at <- function(formula, d, b) {
  r <- breslow_at(formula, d, b)
  p <- length(b)
  dlog <- function(k, h) {
    e <- rep(0, p); e[k] <- h
    (breslow_at(formula, d, b + e)$logdet - breslow_at(formula, d, b - e)$logdet) / (2 * h)
  }
  h <- 1e-3
  term <- sapply(seq_len(p), function(k) (4 * dlog(k, h / 2) - dlog(k, h)) / 3)
  list(beta = b, loglik = r$loglik + 0.5 * r$logdet, score = unname(r$score) + 0.5 * term, info = r$info)
}
ovs <- ov[, c("time", "status", "age", "ecog_ps", "rx")]
f_ov <- Surv(time, status) ~ age + ecog_ps + rx
write_points("ovarian_firth", lapply(list(c(0, 0, 0), c(0.12, 0.3, -0.8), c(0.05, -0.6, 1)),
                                     function(b) firth_at(f_ov, ovs, b)))
write_points("heart_firth", lapply(list(c(0, 0), c(0.03, -0.15), c(-0.02, 0.3)),
                                   function(b) firth_at(Surv(start, time, status) ~ age + year, hr, b)))

# Monotone likelihood: x separates the events (every event's x is the
# largest of its risk set), so l rises to a finite bound as b1 grows;
# the penalised value has a finite maximum and falls far out.
mono <- data.frame(time = c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12),
                   status = c(1, 1, 1, 0, 1, 0, 1, 0, 0, 1, 0, 0),
                   x = c(1, 1, 1, 0, 1, 0, 1, 0, 0, 1, 0, 0),
                   z = c(0.5, -1, 0.2, 1.1, -0.3, 0.7, 0, -0.8, 0.4, 1.3, -0.2, 0.9))
save_data(cbind(mono, freq = 1, weight = 1, offset = 0, stratum = 0), "monotone.csv")
f_mono <- Surv(time, status) ~ x + z
write_points("monotone_firth", lapply(list(c(0, 0), c(3, 0.2), c(8, 0.2)), function(b) firth_at(f_mono, mono, b)))
