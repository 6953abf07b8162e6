# Reference values of the smooths that the residual graphs draw through a
# scatter of points: a natural cubic regression spline of 4 degrees of
# freedom (boundary knots at the range of x, interior knots at its 1/3 and
# 2/3 quantiles, R's default quantile type 7) with the pointwise confidence
# band of the least-squares fit (residual variance on n - 4 degrees of
# freedom), and a local quadratic regression (span 0.75, tricube weights,
# computed directly at each point, without interpolation).
# The scatter: the scaled Schoenfeld residuals of karno on veteran
# (Efron ties; column s1 of tests/data/checks/zph_veteran_efron.csv)
# against 1 - KM(t) and against the event time.
# Run from the repository root:
#   Rscript tests/reference/platform/graph_smooth.R
# Output: tests/data/platform/graph_smooth.csv: per x axis (km, time) 40
# points evenly over the range: x, spline, spline_se, loess.
suppressMessages(library(splines))
d <- read.csv("tests/data/checks/zph_veteran_efron.csv")
rows <- list()
for (axis in c("km", "time")) {
  x <- d[[axis]]
  y <- d$s1
  grid <- seq(min(x), max(x), length.out = 40)
  knots <- quantile(x, c(1, 2) / 3, type = 7)
  spline <- lm(y ~ ns(x, knots = knots, Boundary.knots = range(x)))
  sp <- predict(spline, newdata = data.frame(x = grid), se.fit = TRUE)
  lo <- loess(y ~ x, span = 0.75, degree = 2, control = loess.control(surface = "direct"))
  rows[[axis]] <- data.frame(axis = axis, x = grid, spline = sp$fit, spline_se = sp$se.fit,
                             loess = predict(lo, newdata = data.frame(x = grid)))
}
out <- do.call(rbind, rows)
write.csv(out, "tests/data/platform/graph_smooth.csv", row.names = FALSE, quote = FALSE)
