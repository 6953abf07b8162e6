# Reference posteriors of the Bayesian Cox model's samplers, written to
# tests/data/bayes/. Run from the repository root:
#   Rscript tests/reference/bayes/core_posteriors.R
#
# The posterior of a Cox model under a normal or flat prior is the Breslow
# partial likelihood times the prior; with one or two coefficients it is
# integrated exactly enough by quadrature on a fine grid (mean, SD and
# quantiles). For a few thousand rows under a flat prior the posterior is
# close to normal around coxph's estimate, with its standard error.
suppressMessages(library(survival))
out <- "tests/data/bayes"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
fmt <- function(df) { df[] <- lapply(df, function(v) if (is.numeric(v)) sprintf("%.17g", v) else v); df }
save <- function(df, name) write.csv(fmt(df), file.path(out, name), row.names = FALSE, quote = FALSE)

# The data: lung (time, status 1/2, age), veteran (time, status, karno, trt
# as 0/1) and nwtco (4028 children: relapse time edrel, rel, age in years,
# histol 0/1).
lung1 <- na.omit(survival::lung[, c("time", "status", "age")])
vet <- survival::veteran[, c("time", "status", "karno", "trt")]
vet$trt <- vet$trt - 1
nw <- survival::nwtco
nw <- data.frame(edrel = nw$edrel, rel = nw$rel, age = nw$age / 12, histol = nw$histol - 1)
write.csv(lung1, file.path(out, "lung.csv"), row.names = FALSE, quote = FALSE)
write.csv(vet, file.path(out, "veteran.csv"), row.names = FALSE, quote = FALSE)
write.csv(nw, file.path(out, "nwtco.csv"), row.names = FALSE, quote = FALSE)

# The Breslow log partial likelihood at each row of B (coefficients by
# column), vectorised over the rows of B.
breslow <- function(time, event, X, B) {
  o <- order(-time)
  time <- time[o]; event <- event[o]; X <- X[o, , drop = FALSE]
  eta <- X %*% t(B)                       # n x G
  ll <- colSums(eta[event == 1, , drop = FALSE])
  # risk sets: rows with time >= t; cumulative sums latest first, taken at
  # the last row of each tied time
  cs <- apply(exp(eta), 2, cumsum)
  if (is.null(dim(cs))) cs <- matrix(cs, nrow = 1)
  at <- sapply(seq_along(time), function(i) max(which(time == time[i])))
  ll - colSums(log(cs[at[event == 1], , drop = FALSE]))
}

# Posterior summaries from log density values on a grid of one coefficient.
summary1 <- function(grid, logd, name) {
  w <- exp(logd - max(logd)); w <- w / sum(w)
  m <- sum(w * grid); s <- sqrt(sum(w * (grid - m)^2))
  cdf <- cumsum(w) - w / 2
  q <- approx(cdf, grid, c(0.025, 0.25, 0.5, 0.75, 0.975), ties = mean)$y
  data.frame(parameter = name, mean = m, sd = s, p2_5 = q[1], p25 = q[2], p50 = q[3], p75 = q[4], p97_5 = q[5])
}

# Case lung_normal: age, prior N(0, 1e-4); case lung_flat: age, flat prior.
fit <- coxph(Surv(time, status) ~ age, lung1, ties = "breslow")
stopifnot(abs(breslow(lung1$time, lung1$status == 2, as.matrix(lung1$age), matrix(0.01)) -
              coxph(Surv(time, status) ~ age, lung1, ties = "breslow", init = 0.01,
                    control = coxph.control(iter.max = 0))$loglik[2]) < 1e-8)
g <- seq(coef(fit) - 10 * sqrt(vcov(fit)[1]), coef(fit) + 10 * sqrt(vcov(fit)[1]), length.out = 4001)
ll <- breslow(lung1$time, lung1$status == 2, as.matrix(lung1$age), matrix(g))
save(summary1(g, ll - g^2 / (2 * 1e-4), "age"), "lung_normal.csv")
save(summary1(g, ll, "age"), "lung_flat.csv")

# Case veteran_normal: karno and trt, prior N(0, 0.01 I); the marginals of
# the two-dimensional grid.
fv <- coxph(Surv(time, status) ~ karno + trt, vet, ties = "breslow")
se <- sqrt(diag(vcov(fv)))
g1 <- seq(coef(fv)[1] - 9 * se[1], coef(fv)[1] + 9 * se[1], length.out = 301)
g2 <- seq(-1.2, 1.2, length.out = 301)
B <- as.matrix(expand.grid(g1, g2))
ll <- breslow(vet$time, vet$status == 1, as.matrix(vet[, c("karno", "trt")]), B)
lp <- matrix(ll - rowSums(B^2) / (2 * 0.01), 301, 301)
m1 <- apply(lp, 1, function(r) max(r) + log(sum(exp(r - max(r)))))
m2 <- apply(lp, 2, function(r) max(r) + log(sum(exp(r - max(r)))))
save(rbind(summary1(g1, m1, "karno"), summary1(g2, m2, "trt")), "veteran_normal.csv")

# Case nwtco_flat: age and histol under a flat prior, against coxph.
fn <- coxph(Surv(edrel, rel) ~ age + histol, nw, ties = "breslow")
save(data.frame(parameter = names(coef(fn)), estimate = unname(coef(fn)), se = unname(sqrt(diag(vcov(fn))))),
     "nwtco_coxph.csv")
