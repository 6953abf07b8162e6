# The log partial likelihood of the Bayesian shared frailty model at a fixed
# point (beta, u) when programming statements compute a covariate from the
# failure time, so that every event time's risk set carries the covariate at
# that time. The reference is the counting-process form of the same data:
# each record split by survSplit at every event time (a piece (t_{j-1}, t_j]
# is at risk at t_j alone, so it takes the covariate at its stop time), and
#   coxph(Surv(tstart, tstop, status) ~ x + offset(u[cluster]), init = beta, iter.max = 0)$loglik[1]
# for TIES=BRESLOW, EFRON and DISCRETE (R's ties = "exact"); TIES=EXACT, the
# continuous-time exact partial likelihood, by a brute-force sum over the
# orderings of each tie group. A value that is missing at a time drops the
# piece (na.omit), as a row with a missing covariate leaves that risk set.
# Each coxph value is checked against the partial likelihood written out
# directly, risk set by risk set.
#
# Cases (the statements as the test program writes them):
#   rats_log      rxlt = rx * log(time);                  rx male rxlt
#   kidney_step   if time > 60 then late = female; else late = 0;   age female late
#   rats_missing  if time <= 90 then rxm = rx * log(time);      rx male rxm
#   kidney_log    agelt = age * log(time); (start, time]   female agelt
#                 (kidney_counting.csv: kidney as (start, stop] rows)
#   rats_strata   rxlt = rx * log(time); strata male;     rx rxlt
#                 (the partial likelihood summed over the strata)
# The frailties: u_k = 0.8 sin(1.7 k), k = 0 .. q - 1 over the clusters in
# increasing order.
#
# Also writes kidney_split60.csv, kidney split at 60 with late = female
# after it: the counting-process data of kidney_step, which the
# whole-program tests fit beside the statements.
#
# Writes tests/data/frailty/bayes_td_loglik.csv (key = case_ties, value) and
# kidney_split60.csv; run from this folder.
suppressMessages(library(survival))
out <- "../../data/frailty"
num <- function(v) sprintf("%.17g", v)

rats <- read.csv(file.path(out, "rats.csv"))
kidney <- read.csv(file.path(out, "kidney.csv"))
counting <- read.csv(file.path(out, "kidney_counting.csv"))

frailties <- function(cluster) {
  lv <- sort(unique(cluster))
  u <- 0.8 * sin(1.7 * (seq_along(lv) - 1))
  u[match(cluster, lv)]
}

split_at_events <- function(d, formula) {
  survSplit(formula, data = d, cut = sort(unique(d$time[d$status == 1])), start = "tstart", end = "tstop")
}

perm <- function(v) {
  if (length(v) <= 1) return(list(v))
  unlist(lapply(seq_along(v), function(i) lapply(perm(v[-i]), function(p) c(v[i], p))), recursive = FALSE)
}

# The partial likelihood written out over the split rows (unit frequencies):
# at each event time t the rows with tstart < t <= tstop, those ending at t
# with status 1 its events.
direct <- function(d, eta, ties) {
  ll <- 0
  for (t in sort(unique(d$tstop[d$status == 1]))) {
    risk <- d$tstart < t & d$tstop >= t
    ev <- which(risk & d$tstop == t & d$status == 1)
    r <- exp(eta[risk])
    re <- exp(eta[ev])
    S <- sum(r)
    m <- length(ev)
    ll <- ll + sum(eta[ev])
    if (ties == "breslow") {
      ll <- ll - m * log(S)
    } else if (ties == "efron") {
      ll <- ll - sum(log(S - (0:(m - 1)) / m * sum(re)))
    } else if (ties == "discrete") {
      # log of the elementary symmetric sum of order m of r
      e <- c(1, rep(0, m))
      for (v in r) for (k in m:1) e[k + 1] <- e[k + 1] + v * e[k]
      ll <- ll - log(e[m + 1])
    } else {
      ll <- ll - sum(eta[ev])
      tot <- 0
      for (p in perm(seq_len(m))) {
        den <- S
        pr <- 1
        for (k in p) {
          pr <- pr * re[k] / den
          den <- den - re[k]
        }
        tot <- tot + pr
      }
      ll <- ll + log(tot)
    }
  }
  ll
}

rs <- split_at_events(rats, Surv(time, status) ~ .)
rs$rxlt <- rs$rx * log(rs$tstop)
rs$rxm <- ifelse(rs$tstop <= 90, rs$rx * log(rs$tstop), NA)
rs$u <- frailties(rs$litter)
ks <- split_at_events(kidney, Surv(time, status) ~ .)
ks$late <- ks$female * (ks$tstop > 60)
ks$u <- frailties(ks$id)
cs <- survSplit(Surv(start, time, status) ~ ., data = counting, cut = sort(unique(counting$time[counting$status == 1])),
                start = "tstart", end = "tstop")
cs$agelt <- cs$age * log(cs$tstop)
cs$u <- frailties(cs$id)

cases <- list(
  rats_log = list(d = rs, x = c("rx", "male", "rxlt"), beta = c(0.6, -1.2, -0.15)),
  rats_missing = list(d = rs, x = c("rx", "male", "rxm"), beta = c(0.6, -1.2, -0.15)),
  kidney_step = list(d = ks, x = c("age", "female", "late"), beta = c(0.01, -1.6, 1.2)),
  kidney_log = list(d = cs, x = c("female", "agelt"), beta = c(-1.4, 0.002)),
  rats_strata = list(d = rs, x = c("rx", "rxlt"), beta = c(0.6, -0.15), strata = "male"))

res <- data.frame(key = character(), value = character(), stringsAsFactors = FALSE)
for (name in names(cases)) {
  k <- cases[[name]]
  d <- k$d[complete.cases(k$d[, k$x]), ]
  eta <- drop(as.matrix(d[, k$x]) %*% k$beta) + d$u
  rhs <- c(k$x, "offset(u)", if (!is.null(k$strata)) paste0("strata(", k$strata, ")"))
  f <- as.formula(paste("Surv(tstart, tstop, status) ~", paste(rhs, collapse = " + ")))
  groups <- if (is.null(k$strata)) list(seq_len(nrow(d))) else split(seq_len(nrow(d)), d[[k$strata]])
  for (ties in c("breslow", "efron", "discrete", "exact")) {
    value <- sum(sapply(groups, function(i) direct(d[i, ], eta[i], ties)))
    if (ties != "exact") {
      fit <- coxph(f, data = d, ties = if (ties == "discrete") "exact" else ties, init = k$beta, iter.max = 0)
      stopifnot(abs(fit$loglik[1] - value) < 1e-10 * abs(value))
      value <- fit$loglik[1]
    }
    res[nrow(res) + 1, ] <- list(paste(name, ties, sep = "_"), num(value))
  }
}
write.csv(res, file.path(out, "bayes_td_loglik.csv"), row.names = FALSE, quote = FALSE)
print(res)

# kidney_step's counting-process data: split at 60, late = female after it.
s60 <- survSplit(Surv(time, status) ~ ., data = kidney, cut = 60, start = "start", end = "time")
s60$late <- s60$female * (s60$time > 60)
write.csv(s60[, c("id", "age", "female", "late", "start", "time", "status")], file.path(out, "kidney_split60.csv"),
          row.names = FALSE, quote = FALSE)
