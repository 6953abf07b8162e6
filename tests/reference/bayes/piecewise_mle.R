# Reference values of the piecewise-exponential model, written to
# tests/data/bayes/piecewise_*.csv. Run from the repository root:
#   Rscript tests/reference/bayes/piecewise_mle.R
# The model's maximum-likelihood estimates are a Poisson regression on the
# data split at the cut points (survSplit): one log hazard per interval, the
# coefficients, and log(exposure) as the offset. Its log likelihood at any
# point, sum over events of w (alpha_j + eta) - sum_j lambda_j A_j, and its
# gradient (numDeriv) are computed here from the split data.
suppressPackageStartupMessages({ library(survival); library(numDeriv) })
source("tests/reference/bayes/key_rows.R")

# veteran with made-up frequencies, weights and offsets (written beside the
# reference so the test reads the same rows).
vet <- read.csv(file.path(out, "veteran.csv"))
i <- seq_len(nrow(vet))
vet$freq <- 1 + (i %% 2)
vet$weight <- 1 + (i %% 3) / 2
vet$offset <- (i %% 5) / 20
write.csv(vet, file.path(out, "piecewise_veteran.csv"), row.names = FALSE, quote = FALSE)
heart <- read.csv("tests/data/likelihood/heart.csv")[, c("start", "time", "status", "age", "surgery", "transplant")]
write.csv(heart, file.path(out, "piecewise_heart.csv"), row.names = FALSE, quote = FALSE)

# One case: the data split at the cuts, the Poisson fit, and the log
# likelihood and its gradient at the estimates and at a point away from them.
run_case <- function(case, d, cuts, covariates, start = NULL, w = NULL, offset = NULL) {
  d$w <- if (is.null(w)) 1 else w
  d$o <- if (is.null(offset)) 0 else offset
  d$tstart0 <- if (is.null(start)) 0 else d[[start]]
  s <- survSplit(Surv(tstart0, time, status) ~ ., data = d, cut = cuts, episode = "interval", start = "tstart")
  s$exposure <- s$time - s$tstart
  J <- length(cuts) + 1
  s$interval <- factor(s$interval, levels = seq_len(J))
  f <- as.formula(paste("status ~ 0 + interval +", paste(covariates, collapse = " + "),
                        "+ offset(log(exposure) + o)"))
  fit <- glm(f, family = poisson, data = s, weights = w, control = glm.control(epsilon = 1e-14, maxit = 100))
  X <- as.matrix(s[, covariates, drop = FALSE])
  loglik <- function(theta) {
    alpha <- theta[seq_len(J)]
    beta <- theta[-seq_len(J)]
    eta <- drop(X %*% beta) + s$o
    sum(s$w * s$status * (alpha[as.integer(s$interval)] + eta)) -
      sum(s$w * exp(alpha[as.integer(s$interval)] + eta) * s$exposure)
  }
  est <- unname(coef(fit))
  put(case, "estimate", est)
  put(case, "stderr", unname(sqrt(diag(vcov(fit)))))
  put(case, "loglik", loglik(est))
  # Events and exposure per interval at the estimates (the closed forms).
  eta <- drop(X %*% est[-seq_len(J)]) + s$o
  put(case, "events", tapply(s$w * s$status, s$interval, sum))
  put(case, "exposure", tapply(s$w * exp(eta) * s$exposure, s$interval, sum))
  away <- est + 0.1 * seq_along(est) / length(est) - 0.05
  put(case, "point", away)
  put(case, "pointloglik", loglik(away))
  put(case, "pointgradient", grad(loglik, away))
  # The no-covariate model: lambda_j = d_j / E_j.
  f0 <- status ~ 0 + interval + offset(log(exposure) + o)
  fit0 <- glm(f0, family = poisson, data = s, weights = w, control = glm.control(epsilon = 1e-14, maxit = 100))
  put(case, "nocovariate", unname(coef(fit0)))
  put(case, "nocovariatestderr", unname(sqrt(diag(vcov(fit0)))))
}

run_case("veteran", vet, c(30.37, 90.37, 180.37, 365.37), c("karno", "trt"), w = vet$freq * vet$weight, offset = vet$offset)
run_case("veteranplain", vet, c(30.37, 90.37, 180.37, 365.37), c("karno", "trt"))
run_case("heart", heart, c(20.37, 60.37, 200.37, 600.37), c("age", "surgery", "transplant"), start = "start")

write_rows("piecewise_mle.csv")
