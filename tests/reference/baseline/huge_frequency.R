# The baseline curves of a model without covariates on five rows, one of
# frequency 1e16, written to tests/data/baseline/huge_frequency.csv. Every
# risk score is 1, so at an event time with n failures among N at risk
#   Breslow  dH = n / N,                      dv = n / N^2
#   Fleming  dH = sum_{k<n} 1 / (N - k),      dv = sum_{k<n} 1 / (N - k)^2
# and for the group of 1e16 failures, with N - n = 5 survivors,
#   sum_{k<n} 1/(N - k)   = digamma(N + 1) - digamma(6)
#   sum_{k<n} 1/(N - k)^2 = trigamma(6) - trigamma(N + 1).
# The survival is exp(-H), its standard error S sqrt(v) (there is no
# estimate to add variance).
# Run from the repository root:
#   Rscript tests/reference/baseline/huge_frequency.R
out <- "tests/data/baseline"
d <- data.frame(t = c(1, 2, 2, 3, 4), c = c(1, 1, 0, 1, 0), f = c(1e16, 1, 1, 2, 1))
write.csv(transform(d, f = sprintf("%.0f", f)), file.path(out, "huge_frequency_data.csv"), row.names = FALSE,
          quote = FALSE)

rows <- list()
for (method in c("breslow", "fleming")) {
  H <- 0; v <- 0
  for (t in sort(unique(d$t[d$c == 1]))) {
    N <- sum(d$f[d$t >= t])
    n <- sum(d$f[d$t == t & d$c == 1])
    survivors <- sum(d$f[d$t >= t & !(d$t == t & d$c == 1)])
    if (method == "breslow") {
      H <- H + n / N; v <- v + n / N^2
    } else if (n > 100) {
      H <- H + digamma(n + survivors + 1) - digamma(survivors + 1)
      v <- v + trigamma(survivors + 1) - trigamma(n + survivors + 1)
    } else {
      k <- 0:(n - 1)
      H <- H + sum(1 / (N - k)); v <- v + sum(1 / (N - k)^2)
    }
    S <- exp(-H)
    rows[[length(rows) + 1]] <- data.frame(method = method, time = t, survival = S, stderr = S * sqrt(v),
                                           cumhaz = H)
  }
}
res <- do.call(rbind, rows)
res[, -1] <- lapply(res[, -1], function(v) sprintf("%.17g", v))
write.csv(res, file.path(out, "huge_frequency.csv"), row.names = FALSE, quote = FALSE)
print(res)
