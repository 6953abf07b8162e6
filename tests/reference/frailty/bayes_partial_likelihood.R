# The log partial likelihood of a shared frailty model at a fixed point
# (beta, u), u one frailty per cluster: the Cox partial likelihood with the
# cluster's frailty as an offset,
#   coxph(Surv(...) ~ x + offset(u[cluster]), init = beta, iter.max = 0)$loglik[1]
# for TIES=BRESLOW, EFRON and DISCRETE (R's ties = "exact" is the discrete
# conditional likelihood). TIES=EXACT (the continuous-time exact partial
# likelihood) has no coxph form: an event time with tied events D of risk
# set R contributes the probability that D fail first, in any order,
#   sum over the orderings pi of D of prod_k r_pi(k) / (S_R - sum_{j<k} r_pi(j)),
# r = exp(eta), evaluated here by brute force over the permutations (the tie
# groups of these data hold at most 4 events).
#
# Data: rats (300 rows, 100 litters, tied times) right-censored, x = rx, male;
# kidney (76 rows, 38 patients) right-censored, x = age, female; and kidney
# as (start, stop] rows: each record split at floor(time / 2) with age
# raised by 5 in its second interval (a covariate that changes with time),
# and every third patient entering late (start 1 instead of 0).
# The frailties: u_k = 0.8 sin(1.7 k), k = 0 .. q - 1 over the clusters in
# increasing order. The counting-process rows are written out for the test.
#
# Writes tests/data/frailty/bayes_loglik.csv (key = case_ties, value) and
# kidney_counting.csv; run from this folder.
suppressMessages(library(survival))
out <- "../../data/frailty"
num <- function(v) sprintf("%.17g", v)

rats <- read.csv(file.path(out, "rats.csv"))
kidney <- read.csv(file.path(out, "kidney.csv"))

frailties <- function(cluster) {
  lv <- sort(unique(cluster))
  u <- 0.8 * sin(1.7 * (seq_along(lv) - 1))
  u[match(cluster, lv)]
}

# kidney as (start, stop] rows with age changing at the split.
split_rows <- function(d) {
  rows <- list()
  for (i in seq_len(nrow(d))) {
    r <- d[i, ]
    entry <- if (r$id %% 3 == 0) 1 else 0
    cut <- floor(r$time / 2)
    if (cut > entry) {
      rows[[length(rows) + 1]] <- data.frame(id = r$id, age = r$age, female = r$female, start = entry, time = cut, status = 0)
      rows[[length(rows) + 1]] <- data.frame(id = r$id, age = r$age + 5, female = r$female, start = cut, time = r$time, status = r$status)
    } else {
      rows[[length(rows) + 1]] <- data.frame(id = r$id, age = r$age, female = r$female, start = entry, time = r$time, status = r$status)
    }
  }
  do.call(rbind, rows)
}
counting <- split_rows(kidney)
stopifnot(all(counting$start < counting$time))
write.csv(counting, file.path(out, "kidney_counting.csv"), row.names = FALSE, quote = FALSE)

# Brute-force exact partial likelihood (no strata, unit frequencies).
perm <- function(v) {
  if (length(v) <= 1) return(list(v))
  unlist(lapply(seq_along(v), function(i) lapply(perm(v[-i]), function(p) c(v[i], p))), recursive = FALSE)
}
exact_by_permutation <- function(start, time, status, eta) {
  ll <- 0
  for (t in sort(unique(time[status == 1]))) {
    risk <- time >= t & start < t
    ev <- which(time == t & status == 1)
    S <- sum(exp(eta[risk]))
    r <- exp(eta[ev])
    tot <- 0
    for (p in perm(seq_along(ev))) {
      den <- S
      pr <- 1
      for (k in p) {
        pr <- pr * r[k] / den
        den <- den - r[k]
      }
      tot <- tot + pr
    }
    ll <- ll + log(tot)
  }
  ll
}

cases <- list(
  rats = list(d = rats, f = Surv(time, status) ~ rx + male + offset(u), x = c("rx", "male"),
              cl = "litter", beta = c(0.6, -1.2), start = NULL),
  kidney = list(d = kidney, f = Surv(time, status) ~ age + female + offset(u), x = c("age", "female"),
                cl = "id", beta = c(0.01, -1.4), start = NULL),
  kidney_counting = list(d = counting, f = Surv(start, time, status) ~ age + female + offset(u),
                         x = c("age", "female"), cl = "id", beta = c(0.01, -1.4), start = "start"))

res <- data.frame(key = character(), value = character(), stringsAsFactors = FALSE)
for (name in names(cases)) {
  k <- cases[[name]]
  d <- k$d
  d$u <- frailties(d[[k$cl]])
  for (ties in c("breslow", "efron", "exact")) {
    fit <- coxph(k$f, data = d, ties = ties, init = k$beta, iter.max = 0)
    label <- if (ties == "exact") "discrete" else ties
    res[nrow(res) + 1, ] <- list(paste(name, label, sep = "_"), num(fit$loglik[1]))
  }
  eta <- drop(as.matrix(d[, k$x]) %*% k$beta) + d$u
  st <- if (is.null(k$start)) rep(-Inf, nrow(d)) else d[[k$start]]
  res[nrow(res) + 1, ] <- list(paste(name, "exact", sep = "_"), num(exact_by_permutation(st, d$time, d$status, eta)))
}
# The oracle agrees with coxph where the two coincide: without ties the
# exact likelihood is Breslow's.
u1 <- rats[!duplicated(rats$time) & !duplicated(rats$time, fromLast = TRUE), ]
u1$u <- frailties(u1$litter)
e1 <- drop(as.matrix(u1[, c("rx", "male")]) %*% c(0.6, -1.2)) + u1$u
b1 <- coxph(Surv(time, status) ~ rx + male + offset(u), data = u1, ties = "breslow", init = c(0.6, -1.2), iter.max = 0)$loglik[1]
stopifnot(abs(exact_by_permutation(rep(-Inf, nrow(u1)), u1$time, u1$status, e1) - b1) < 1e-10)

write.csv(res, file.path(out, "bayes_loglik.csv"), row.names = FALSE, quote = FALSE)
print(res)
