# Reference sums over an arithmetic progression of reciprocals, written to
# tests/data/prob/progression_sums.csv. For x >= 1 and n whole, with
# y_k = c - k (k = 0 .. n-1, c = x + n - 1, so y runs from x to c):
#   logratio = sum log(y_k / c), inv = sum 1/y_k, kinv = sum k/y_k,
#   inv2 = sum 1/y_k^2, kinv2 = sum k/y_k^2, kkinv2 = sum k^2/y_k^2.
# Up to a few million terms they are summed term by term (R's sum adds in
# extended precision); beyond that, from digamma, trigamma and log gamma
# where those forms do not cancel (x small against n), and from the
# expansion in powers of k/c where x is large against n.
# Run from the repository root:
#   Rscript tests/reference/prob/progression_sums.R
out <- "tests/data/prob"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

direct <- function(x, n) {
  k <- (n - 1):0
  c <- x + n - 1
  y <- x + (0:(n - 1))  # y[i] = c - k[i]
  c(logratio = sum(log1p(-k / c)), inv = sum(1 / y), kinv = sum(k / y),
    inv2 = sum(1 / y^2), kinv2 = sum(k / y^2), kkinv2 = sum(k^2 / y^2))
}

# x small against n: every sum from the polygamma functions.
closed <- function(x, n) {
  c <- x + n - 1
  inv <- digamma(c + 1) - digamma(x)
  inv2 <- trigamma(x) - trigamma(c + 1)
  c(logratio = lgamma(c + 1) - lgamma(x) - n * log(c), inv = inv, kinv = c * inv - n,
    inv2 = inv2, kinv2 = c * inv2 - inv, kkinv2 = c^2 * inv2 - 2 * c * inv + n)
}

# x large against n: sum_k k^j / c^m (1 - k/c)^-p expanded in k/c, with the
# power sums of k over 0 .. n-1 (Faulhaber), to well past double precision.
powsum <- function(n, j) {
  m <- n - 1
  switch(j + 1, n, m * n / 2, m * n * (2 * m + 1) / 6, (m * n / 2)^2,
         m * n * (2 * m + 1) * (3 * m^2 + 3 * m - 1) / 30,
         m^2 * n^2 * (2 * m^2 + 2 * m - 1) / 12,
         m * n * (2 * m + 1) * (3 * m^4 + 6 * m^3 - 3 * m + 1) / 42)
}
expanded <- function(x, n) {
  c <- x + n - 1
  # sum_k k^a (1 - k/c)^-p = sum_r choose(p + r - 1, r) c^-r sum_k k^(a + r)
  s <- function(a, p) sum(sapply(0:(6 - a), function(r) choose(p + r - 1, r) * c^-r * powsum(n, a + r)))
  logratio <- -sum(sapply(1:6, function(r) powsum(n, r) / (r * c^r)))
  c(logratio = logratio, inv = s(0, 1) / c, kinv = s(1, 1) / c, inv2 = s(0, 2) / c^2,
    kinv2 = s(1, 2) / c^2, kkinv2 = s(2, 2) / c^2)
}

rows <- list()
add <- function(x, n, v) rows[[length(rows) + 1]] <<- c(x = x, n = n, v)
for (n in c(1, 2, 5, 64, 1025, 5000, 1e5, 2e6))
  for (x in c(1, 1.5, 10, 63.5, 100, 1e3, 1e6, 1e12))
    add(x, n, direct(x, n))
for (n in c(1e9, 1e11, 1e16))
  for (x in c(1, 2.5, 100))
    add(x, n, closed(x, n))
for (x in c(1e15, 1e18)) add(x, 1e9, expanded(x, 1e9))
tab <- as.data.frame(do.call(rbind, rows))
tab[] <- lapply(tab, function(v) sprintf("%.17g", v))
write.csv(tab, file.path(out, "progression_sums.csv"), row.names = FALSE, quote = FALSE)
