# The reference points of a case, shared by the scripts of this folder:
# the coefficients, log likelihood, score and information from R's coxph at
# zero, the optimum and a far point (three standard errors from the
# optimum, alternating in sign, unless far is given), written to
# <out>/<name>.csv. Each row: point (0 zero, 1 optimum, 2 far), kind
# (0 beta, 1 log likelihood, 2 score, 3 information, packed lower triangle
# by rows), i, j, value.
#
# The value at b is coxph(..., init = b, iter.max = 0)$loglik[2], the score
# the column sums of the weighted score residuals and the information
# solve(vcov(fit)).
num <- function(df) {
  df[] <- lapply(df, function(v) sprintf("%.17g", as.numeric(v)))
  df
}
# Case weights travel as the column cw of the data (all 1 when unweighted).
at <- function(formula, d, ties, b) {
  ctl <- coxph.control(iter.max = 0)
  fit <- coxph(formula, data = d, ties = ties, init = b, control = ctl, weights = cw, model = TRUE)
  u <- colSums(as.matrix(residuals(fit, "score", weighted = TRUE)))
  # Fractional case weights make vcov the robust variance; the model-based
  # one is naive.var then.
  v <- if (is.null(fit$naive.var)) vcov(fit) else fit$naive.var
  list(loglik = fit$loglik[2], score = u, info = solve(v))
}
save_case <- function(name, formula, d, ties, weights = NULL, far = NULL) {
  d$cw <- if (is.null(weights)) 1 else weights
  opt <- coxph(formula, data = d, ties = ties, weights = cw)
  b1 <- unname(coef(opt))
  p <- length(b1)
  se <- sqrt(diag(vcov(opt)))
  b2 <- if (is.null(far)) b1 + 3 * se * rep(c(1, -1), length.out = p) else far
  rows <- list()
  for (k in 0:2) {
    b <- list(rep(0, p), b1, b2)[[k + 1]]
    r <- at(formula, d, ties, b)
    rows[[length(rows) + 1]] <- data.frame(point = k, kind = 0, i = seq_len(p) - 1, j = 0, value = b)
    rows[[length(rows) + 1]] <- data.frame(point = k, kind = 1, i = 0, j = 0, value = r$loglik)
    rows[[length(rows) + 1]] <- data.frame(point = k, kind = 2, i = seq_len(p) - 1, j = 0, value = unname(r$score))
    for (i in 1:p) for (j in 1:i)
      rows[[length(rows) + 1]] <- data.frame(point = k, kind = 3, i = i - 1, j = j - 1, value = r$info[i, j])
  }
  write.csv(num(do.call(rbind, rows)), file.path(out, paste0(name, ".csv")), row.names = FALSE, quote = FALSE)
}
