# Reference values of the discrete conditional likelihood (coxph's
# ties = "exact") for rows of large frequency, at three coefficient vectors:
#   wide: rows of frequency 66 to 100, among them tie groups of 66 and 71
#         events: coxph on the data with each row repeated f times;
#   huge_1e11, huge_1e16: a censored row of frequency 1e11 (1e16) in every
#         risk set, tie groups of at most 3 events: the closed forms of the
#         elementary symmetric sums by power sums p_m = sum f exp(m eta),
#           e_1 = p_1, e_2 = (p_1^2 - p_2) / 2, e_3 = (p_1^3 - 3 p_1 p_2 + 2 p_3) / 6,
#         whose cancellation is of relative size 1e-11 (1e-16) at most,
#         with their analytic score and information. The closed forms are
#         first checked against coxph on the huge data with 5 in place of
#         the huge frequency; wide's score is coxph's own (taken as in
#         discrete.R), its information solve(var).
# Last, a fit with a row of frequency 1e11 by Newton steps on the closed
# forms: discrete_copies_fit_data.csv, and discrete_copies_fit.csv with the
# estimates, standard errors and -2 log L.
# Run from the repository root:
#   Rscript tests/reference/likelihood/discrete_copies.R
#
# Outputs in tests/data/likelihood: discrete_copies_data.csv, the rows in
# the order the pass reads them (latest time first; at a time the censored
# rows, then the events, the last of which closes the time: code 0
# censored, -1 event, 1 closing event; case 0 wide, 1 huge_1e11, 2
# huge_1e16), and per case discrete_copies_CASE.csv with point,
# kind (0 beta, 1 log likelihood, 2 score, 3 information packed by rows),
# i, j, value.
suppressMessages({library(survival); library(numDeriv)})
out <- "tests/data/likelihood"
fmt <- function(df) {
  df[] <- lapply(df, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v)
  df
}

rows_of <- function(name, time, status, f, x1, x2)
  data.frame(case = name, time = time, status = status, f = f, x1 = x1, x2 = x2)
huge_rows <- function(name, big)
  rows_of(name,
          time   = c(3, 3, 3, 3, 2, 2, 1, 1, 1),
          status = c(0, 0, 1, 1, 1, 1, 0, 0, 1),
          f      = c(big, 1, 1, 2, 1, 1, 3, 100, 1),
          x1     = c(0.3, 1.5, 2.0, 0.7, 1.2, -0.3, 0.9, -0.2, 0.5),
          x2     = c(1, 0, 1, 0, 0, 1, 0, 1, 1))
wide <- rows_of("wide",
                time   = c(3, 3, 3, 2, 2, 2, 1),
                status = c(0, 1, 1, 0, 1, 1, 1),
                f      = c(100, 70, 1, 80, 1, 1, 66),
                x1     = c(0.3, 0.2, 1.0, -0.5, 0.4, 1.1, 0.5),
                x2     = c(1, 0, 1, 0, 1, 0, 1))
cases <- list(wide = wide, huge_1e11 = huge_rows("huge_1e11", 1e11), huge_1e16 = huge_rows("huge_1e16", 1e16))

# The pass's codes: per time, the last event closes it.
codes <- function(d) {
  code <- ifelse(d$status == 1, -1, 0)
  for (t in unique(d$time)) {
    k <- max(which(d$time == t & d$status == 1))
    code[k] <- 1
  }
  code
}
data_out <- do.call(rbind, lapply(seq_along(cases), function(k)
  cbind(case = k - 1, code = codes(cases[[k]]), cases[[k]][c("f", "x1", "x2")])))
write.csv(fmt(data_out), file.path(out, "discrete_copies_data.csv"), row.names = FALSE, quote = FALSE)

expand <- function(d) d[rep(seq_len(nrow(d)), d$f), ]
exact_fit <- function(d, b)
  coxph(Surv(time, status) ~ x1 + x2, data = d, ties = "exact", init = b, control = coxph.control(iter.max = 0))

# The closed forms: log likelihood, score and information at b. The
# covariates are first centred at the heaviest row's: the
# likelihood is the same function of b (every subset sum of d events moves
# by d times the shift, and e_d by exp(-d shift'b)), and the heavy row then
# adds nothing to the derivatives of the power sums, so that the
# information, of size 1e-11 against terms of size 1, forms without
# cancelling.
closed <- function(d, b) {
  X <- sweep(as.matrix(d[c("x1", "x2")]), 2, as.numeric(d[which.max(d$f), c("x1", "x2")]))
  eta <- as.numeric(X %*% b)
  ll <- 0; u <- c(0, 0); info <- matrix(0, 2, 2)
  for (t in unique(d$time[d$status == 1])) {
    risk <- d$time >= t
    ev <- d$time == t & d$status == 1
    dd <- sum(d$f[ev])
    stopifnot(dd <= 3)
    w <- lapply(1:3, function(m) d$f[risk] * exp(m * eta[risk]))
    Xr <- X[risk, , drop = FALSE]
    p <- sapply(1:3, function(m) sum(w[[m]]))
    dp <- lapply(1:3, function(m) m * colSums(w[[m]] * Xr))
    d2p <- lapply(1:3, function(m) m^2 * crossprod(Xr, w[[m]] * Xr))
    o <- function(a, b) outer(a, b)
    if (dd == 1) {
      e <- p[1]; de <- dp[[1]]; d2e <- d2p[[1]]
    } else if (dd == 2) {
      e <- (p[1]^2 - p[2]) / 2
      de <- p[1] * dp[[1]] - dp[[2]] / 2
      d2e <- o(dp[[1]], dp[[1]]) + p[1] * d2p[[1]] - d2p[[2]] / 2
    } else {
      e <- (p[1]^3 - 3 * p[1] * p[2] + 2 * p[3]) / 6
      de <- (3 * p[1]^2 * dp[[1]] - 3 * (dp[[1]] * p[2] + p[1] * dp[[2]]) + 2 * dp[[3]]) / 6
      d2e <- (6 * p[1] * o(dp[[1]], dp[[1]]) + 3 * p[1]^2 * d2p[[1]] -
              3 * (d2p[[1]] * p[2] + o(dp[[1]], dp[[2]]) + o(dp[[2]], dp[[1]]) + p[1] * d2p[[2]]) + 2 * d2p[[3]]) / 6
    }
    s <- colSums(d$f[ev] * X[ev, , drop = FALSE])
    ll <- ll + sum(s * b) - log(e)
    u <- u + s - de / e
    info <- info + d2e / e - o(de / e, de / e)
  }
  list(loglik = ll, score = u, info = info)
}

points <- list(c(0, 0), c(0.4, -0.6), c(1.5, -1))

# The closed forms against coxph where the data can be expanded.
small <- huge_rows("small", 5)
check_closed <- function(small) for (b in points) {
  fit <- exact_fit(expand(small), b)
  cf <- closed(small, b)
  stopifnot(abs(cf$loglik - fit$loglik[2]) < 1e-10 * abs(fit$loglik[2]))
  g <- grad(function(bb) exact_fit(expand(small), bb)$loglik[2], b)
  stopifnot(all(abs(g - cf$score) < 1e-6 * (1 + abs(cf$score))))
  stopifnot(all(abs(solve(fit$var) - cf$info) < 1e-10 * max(abs(cf$info))))
}
check_closed(small)

# coxph's score at b for wide: coxexact.fit leaves the Newton step I^-1 U
# in scaled units (as in discrete.R), from which U = I (step / scale);
# checked against the Richardson gradient of its log likelihood.
captured <- new.env()
invisible(suppressMessages(trace("coxexact.fit", where = asNamespace("survival"), print = FALSE,
                                 exit = quote(assign("u", cfit$u / rescale, envir = captured)))))
at <- function(name, d, b) {
  if (name == "wide") {
    e <- expand(d)
    fit <- exact_fit(e, b)
    info <- solve(fit$var)
    u <- as.numeric(info %*% get("u", envir = captured))
    stopifnot(all(abs(grad(function(bb) exact_fit(e, bb)$loglik[2], b) - u) < 1e-6 * (1 + abs(u))))
    return(list(beta = b, loglik = fit$loglik[2], score = u, info = info))
  }
  cf <- closed(d, b)
  list(beta = b, loglik = cf$loglik, score = cf$score, info = cf$info)
}

for (name in names(cases)) {
  rows <- list()
  for (k in seq_along(points)) {
    r <- at(name, cases[[name]], points[[k]])
    rows[[length(rows) + 1]] <- data.frame(point = k - 1, kind = 0, i = 0:1, j = 0, value = r$beta)
    rows[[length(rows) + 1]] <- data.frame(point = k - 1, kind = 1, i = 0, j = 0, value = r$loglik)
    rows[[length(rows) + 1]] <- data.frame(point = k - 1, kind = 2, i = 0:1, j = 0, value = r$score)
    for (i in 1:2) for (j in 1:i)
      rows[[length(rows) + 1]] <- data.frame(point = k - 1, kind = 3, i = i - 1, j = j - 1, value = r$info[i, j])
  }
  write.csv(fmt(do.call(rbind, rows)), file.path(out, paste0("discrete_copies_", name, ".csv")), row.names = FALSE, quote = FALSE)
}

# A fit: the data of fit_data below, whose censored row of frequency 1e11
# is at risk at the first event time alone (where it leaves the estimates
# almost free; the later times fix them), by Newton's method on the closed
# forms from 0 until the step is below 1e-12: estimates, standard errors
# and -2 log L.
fit_data <- rows_of("fit",
                    time   = c(1, 1, 1.5, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11),
                    status = c(1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 0),
                    f      = c(1, 1, 1e11, 1, 1, 2, 3, 1, 1, 1, 1, 1, 2, 1),
                    x1     = c(0.5, 0.2, 0.3, 1.2, -0.3, 0.8, 0.9, 2.0, 0.1, -0.5, 1.5, 0.6, -0.1, 0.4),
                    x2     = c(1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1))
check_closed(transform(fit_data, f = pmin(f, 5)))
b <- c(0, 0)
repeat {
  cf <- closed(fit_data, b)
  step <- solve(cf$info, cf$score)
  b <- b + step
  if (max(abs(step)) < 1e-12) break
}
cf <- closed(fit_data, b)
stopifnot(max(abs(cf$score)) < 1e-10)
write.csv(fmt(fit_data[c("time", "status", "f", "x1", "x2")]), file.path(out, "discrete_copies_fit_data.csv"),
          row.names = FALSE, quote = FALSE)
fit <- data.frame(parameter = c("x1", "x2"), beta = b, se = sqrt(diag(solve(cf$info))), m2ll = -2 * cf$loglik)
write.csv(fmt(fit), file.path(out, "discrete_copies_fit.csv"), row.names = FALSE, quote = FALSE)
