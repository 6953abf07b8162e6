# Posterior of the ordinary coefficients of a Cox model beside a covariate
# that separates the events, under a normal prior so wide that the
# separated coefficient's likelihood is at its limit. Run from the
# repository root:
#   Rscript tests/reference/bayes/separated_beside_ordinary.R
#
# Data: tests/data/bayes/separated_beside_ordinary.csv (30 rows, no tied
# times): x = 1 for the six earliest events and 0 elsewhere, so that the
# partial likelihood rises in x's coefficient towards a limit; z ordinary;
# cc a CLASS variable (levels a, b, c; a holds exactly the rows of x = 1).
#
# As x's coefficient grows, an event of x = 1 keeps of its risk set only
# the rows of x = 1 (those of x = 0 lose their risk), and the events of
# x = 0 have no row of x = 1 at risk. Once the coefficient is some 40 the
# likelihood is within e^-30 of that limit, so that under NORMAL(VAR=V)
# with V of 1e6 and more the other coefficients' posterior is the limit
# likelihood's times their (practically flat) prior, whatever V.
#
# Models (the engine's parameterisation):
#   plain   time*status(0) = x z            z under the limit, 1-D quadrature
#   class   CLASS cc; = x z cc (reference c; cca equals x and is not
#           estimated): z and ccb, 2-D quadrature
# Output: tests/data/bayes/separated_beside_ordinary_summaries.csv:
#   model, parameter, mean, sd (17 significant digits).
d <- read.csv("tests/data/bayes/separated_beside_ordinary.csv")

# The limit log partial likelihood at the coefficient rows B (one point a
# row) of the design columns Z.
limit_loglik <- function(Z, B) {
  eta <- B %*% t(Z)                      # points x rows
  ll <- numeric(nrow(B))
  for (i in which(d$status == 1)) {
    r <- d$time >= d$time[i]
    if (any(r & d$x == 1)) r <- r & d$x == 1
    e <- eta[, r, drop = FALSE]
    m <- apply(e, 1, max)
    ll <- ll + eta[, i] - (m + log(rowSums(exp(e - m))))
  }
  ll
}

summaries <- function(model, names, grid, ll) {
  w <- exp(ll - max(ll)); w <- w / sum(w)
  do.call(rbind, lapply(seq_along(names), function(j) {
    m <- sum(grid[, j] * w)
    data.frame(model = model, parameter = names[j], mean = m, sd = sqrt(sum((grid[, j] - m)^2 * w)))
  }))
}

g1 <- matrix(seq(-4, 4, by = 0.0005), ncol = 1)
plain <- summaries("plain", "z", g1, limit_loglik(cbind(d$z), g1))

zs <- seq(-3, 3, by = 0.01); bs <- seq(-5, 5, by = 0.01)
g2 <- as.matrix(expand.grid(z = zs, ccb = bs))
class <- summaries("class", c("z", "ccb"), g2, limit_loglik(cbind(d$z, as.numeric(d$cc == "b")), g2))

out <- rbind(plain, class)
out[c("mean", "sd")] <- lapply(out[c("mean", "sd")], function(v) sprintf("%.17g", v))
write.csv(out, "tests/data/bayes/separated_beside_ordinary_summaries.csv", row.names = FALSE, quote = FALSE)
print(out)
