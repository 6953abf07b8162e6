# Reference values of the constructed effects on real data (lung of the
# survival package: age, wt.loss), written to tests/data/design/. Run from the
# repository root:
#   Rscript tests/reference/design/constructed.R
#
# Files:
#   lung_age_wtloss.csv  age and wt.loss of lung ("." for a missing value)
#   spline_cases.csv     per case its knots (kind "knot", index) and its
#                        basis columns at sampled rows (kind "basis", row of
#                        the data file, column, value)
#   polynomial.csv       per row with both values present: x = age, z =
#                        wt.loss, the degree-2 columns x, z, x^2, x*z, z^2
#                        raw, and the same with the centres and scales of the
#                        RANGE and MOMENTS standardizations
#   percentiles_time.csv lung's time (all present) and, per percentile of a
#                        list, quantile() of every type 1 to 9: the knots
#                        must equal type 2 alone
#   lung_steps.csv       time, status, sex, age, wt.loss and meal.cal of lung
#                        for whole steps
#   step_knots.csv       per case the interior percentile knots of meal.cal
#                        over the rows where it is present: PERCENTILES(4)
#                        and PERCENTILELIST(5 33.3 50 90), plain and with FREQ
#                        sex (the values repeated by sex)
#   scalings.csv         centre and scale of age and wt.loss by RANGE
#                        ((max + min) / 2, (max - min) / 2) and by MOMENTS
#                        (mean, sd) over the complete rows
#
# B-spline bases: knots t[0..T-1] as the knot placement lays them out; the
# design's column i is the B-spline on t[i-1] .. t[i+d], so splines::
# splineDesign over the knots extended by one copy of each end knot gives
# every column for x inside [t[d-1], t[T-d]]. With DATABOUNDARY the extended
# knots are those of splines::bs(intercept = TRUE) with the boundary knots
# L = a - delta and R = b + delta, which is checked too.
#
# Percentile knots: the position p * N, its floor j, the average of x(j) and
# x(j+1) when p * N is a whole number, else x(j+1), is R's quantile type 2
# (the inverse of the empirical distribution function, averaging at its
# steps); the script checks the rule against quantile(type = 2).
#
# Natural cubic columns: 1, x, then d_j - d_{K-1} for j = 1..K-2 with
# d_j = ((x - k_j)+^3 - (x - k_K)+^3) / (k_K - k_j); the script checks that
# they span the same space as splines::ns on the same knots (intercept).
suppressMessages(library(survival))
suppressMessages(library(splines))
out <- "tests/data/design"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
num <- function(v) ifelse(is.na(v), ".", sprintf("%.17g", v))

age <- as.numeric(lung$age)
wt <- as.numeric(lung$wt.loss)
write.csv(data.frame(age = num(age), wt_loss = num(wt)), file.path(out, "lung_age_wtloss.csv"),
          row.names = FALSE, quote = FALSE)

# The boundary offset of the knot placement: delta grows by 10 until a - delta
# differs from a (and b + delta from b).
source("tests/reference/design/boundary_knots.R")

type2 <- function(x, p) {
  x <- sort(x); n <- length(x)
  sapply(p, function(pp) {
    pos <- pp * n; j <- floor(pos + 1.110223024625157e-13)
    exact <- abs(pos - j) <= 1.110223024625157e-13
    if (j - 1 < 0) return(x[1])
    if (j >= n) return(x[n])
    if (exact) (x[j] + x[j + 1]) / 2 else x[j + 1]
  })
}

bspline_knots <- function(x, d, interior, boundary = FALSE, equal = FALSE) {
  a <- min(x); b <- max(x); K <- length(interior)
  L <- offset_below(a); R <- offset_above(b)
  s <- (b - a) / (K + 1)
  if (d >= 1) {
    left <- if (equal && !boundary) a - (d - 1 - 0:(d - 1)) * s else rep(L, d)
    left[d] <- L
  } else left <- numeric(0)
  nr <- max(d, 1)
  right <- if (equal && !boundary) a + (K + 1 + 0:(nr - 1)) * s else rep(R, nr)
  right[1] <- R
  c(left, interior, right)
}

basis_of <- function(x, t, d) {
  ext <- c(t[1], t, t[length(t)])
  splineDesign(ext, x, ord = d + 1, outer.ok = TRUE)
}

rows <- sort(unique(c(seq(1, length(age), by = 4), which.min(age), which.max(age))))
cases <- list()
add_case <- function(name, t, B) {
  k <- data.frame(case = name, kind = "knot", row = seq_along(t) - 1, col = 0, value = num(t))
  b <- expand.grid(r = seq_along(rows), c = seq_len(ncol(B)))
  v <- data.frame(case = name, kind = "basis", row = rows[b$r] - 1, col = b$c - 1, value = num(B[cbind(b$r, b$c)]))
  cases[[length(cases) + 1]] <<- rbind(k, v)
}

a <- min(age); b <- max(age); x <- age[rows]
# Degree 3, three equally spaced knots.
eq3 <- a + (1:3) * (b - a) / 4
t <- bspline_knots(age, 3, eq3, equal = TRUE)
add_case("equal3", t, basis_of(x, t, 3))
# The same with DATABOUNDARY: the basis of bs(intercept = TRUE).
t <- bspline_knots(age, 3, eq3, boundary = TRUE, equal = TRUE)
B <- basis_of(x, t, 3)
Bbs <- bs(x, knots = eq3, degree = 3, Boundary.knots = c(offset_below(a), offset_above(b)), intercept = TRUE)
stopifnot(max(abs(B - Bbs)) < 1e-14)
add_case("databoundary3", t, B)
# Degree 2 with the knot list 50, 60, 70.
t <- bspline_knots(age, 2, c(50, 60, 70))
add_case("list2", t, basis_of(x, t, 2))
# Degree 3 at the quartiles (PERCENTILES(3)) and PERCENTILELIST(10 33.3 50 90).
q <- type2(age, (1:3) / 4)
stopifnot(all(q == quantile(age, (1:3) / 4, type = 2, names = FALSE)))
t <- bspline_knots(age, 3, q)
add_case("percentiles3", t, basis_of(x, t, 3))
plist <- c(10, 33.3, 50, 90) / 100
q <- type2(age, plist)
stopifnot(all(abs(q - quantile(age, plist, type = 2, names = FALSE)) == 0))
t <- bspline_knots(age, 3, q)
add_case("percentilelist", t, basis_of(x, t, 3))
# Degree 1 and RANGEFRACTIONS(0.2 0.5).
t <- bspline_knots(age, 1, a + (b - a) * c(0.2, 0.5))
add_case("rangefractions1", t, basis_of(x, t, 1))

# Truncated powers, degree 3, EQUAL(3): 1, x, x^2, x^3, (x - k)+^3.
tp <- function(x, k, p) ifelse(x > k, (x - k)^p, 0)
B <- cbind(1, x, x^2, x^3, sapply(eq3, function(k) tp(x, k, 3)))
add_case("tpf3", eq3, B)
# Natural cubic on the knots 45, 55, 62, 70, 78.
k <- c(45, 55, 62, 70, 78); K <- length(k)
dj <- function(x, j) (tp(x, k[j], 3) - tp(x, k[K], 3)) / (k[K] - k[j])
B <- cbind(1, x, sapply(1:(K - 2), function(j) dj(x, j) - dj(x, K - 1)))
N <- ns(x, knots = k[2:(K - 1)], Boundary.knots = k[c(1, K)], intercept = TRUE)
fit <- lm.fit(N, B)
stopifnot(max(abs(fit$residuals)) < 1e-6 * max(abs(B)))
add_case("naturalcubic", k, B)
write.csv(do.call(rbind, cases), file.path(out, "spline_cases.csv"), row.names = FALSE, quote = FALSE)

# Percentiles of lung's time, whose values are mostly distinct, so that the
# quantile types differ.
tm <- as.numeric(lung$time)
pt <- c(0, 5, 10, 25, 33.3, 50, 66.7, 90, 99, 100)
qt <- sapply(1:9, function(ty) quantile(tm, pt / 100, type = ty, names = FALSE))
stopifnot(all(qt[, 2] == type2(tm, pt / 100)))
colnames(qt) <- paste0("type", 1:9)
write.csv(data.frame(percentile = pt, qt), file.path(out, "percentiles_time.csv"), row.names = FALSE, quote = FALSE)
write.csv(data.frame(time = num(tm)), file.path(out, "lung_time.csv"), row.names = FALSE, quote = FALSE)

# Whole steps: the percentile knots of meal.cal (present in 181 rows).
write.csv(data.frame(time = num(lung$time), status = num(lung$status), sex = num(lung$sex), age = num(age),
                     wt_loss = num(wt), meal_cal = num(lung$meal.cal)),
          file.path(out, "lung_steps.csv"), row.names = FALSE, quote = FALSE)
mc <- lung$meal.cal[!is.na(lung$meal.cal)]
ms <- lung$sex[!is.na(lung$meal.cal)]
p4 <- (1:4) / 5
pl <- c(5, 33.3, 50, 90) / 100
knots <- rbind(
  data.frame(case = "percentiles", index = 1:4, knot = num(quantile(mc, p4, type = 2, names = FALSE))),
  data.frame(case = "percentilelist", index = 1:4, knot = num(quantile(mc, pl, type = 2, names = FALSE))),
  data.frame(case = "freq_percentiles", index = 1:4, knot = num(quantile(rep(mc, ms), p4, type = 2, names = FALSE))),
  data.frame(case = "freq_percentilelist", index = 1:4, knot = num(quantile(rep(mc, ms), pl, type = 2, names = FALSE))))
write.csv(knots, file.path(out, "step_knots.csv"), row.names = FALSE, quote = FALSE)

# Polynomials of degree 2 in age and wt.loss over the complete rows.
ok <- !is.na(age) & !is.na(wt)
xa <- age[ok]; za <- wt[ok]
P <- poly(xa, za, degree = 2, raw = TRUE)
raw <- P[, c("1.0", "0.1", "2.0", "1.1", "0.2")]
centre <- c(x = (max(xa) + min(xa)) / 2, z = (max(za) + min(za)) / 2)
scale <- c(x = (max(xa) - min(xa)) / 2, z = (max(za) - min(za)) / 2)
mc <- c(x = mean(xa), z = mean(za)); ms <- c(x = sd(xa), z = sd(za))
std <- function(cx, sx, cz, sz) {
  u <- (xa - cx) / sx; v <- (za - cz) / sz
  cbind(u, v, u^2, u * v, v^2)
}
Rr <- std(centre["x"], scale["x"], centre["z"], scale["z"])
Rm <- std(mc["x"], ms["x"], mc["z"], ms["z"])
colnames(raw) <- paste0("raw", 1:5); colnames(Rr) <- paste0("range", 1:5); colnames(Rm) <- paste0("moments", 1:5)
pd <- data.frame(row = which(ok) - 1, x = num(xa), z = num(za))
for (m in list(raw, Rr, Rm)) for (j in colnames(m)) pd[[j]] <- num(m[, j])
write.csv(pd, file.path(out, "polynomial.csv"), row.names = FALSE, quote = FALSE)
write.csv(data.frame(method = c("range", "range", "moments", "moments"), variable = c("age", "wt_loss", "age", "wt_loss"),
                     centre = num(c(centre, mc)), scale = num(c(scale, ms))),
          file.path(out, "scalings.csv"), row.names = FALSE, quote = FALSE)
