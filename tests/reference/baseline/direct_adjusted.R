# Reference values of BASELINE DIRADJ, the direct adjusted survival curves,
# from R's survival package: at every fourth event time (and the last) of
# each stratum, the weighted mean of the curves of survfit(fit, newdata =
# population, ctype = 1) (METHOD=BRESLOW), with the fit pinned at TAVRO's
# estimates
# (tests/data/output/betas.csv; coxph(..., init = beta, iter.max = 0)).
#
# The standard error is the delta method's, the gradient in beta taken
# numerically: with S(t) = sum_i w_i s_i(t) / W,
#   se^2 = g' V g + (A^2 V0(t)) / W^2,
# g the central difference of S(t) over beta_j +- h (survfit of the fit
# pinned at the moved beta, so that the baseline hazard moves with beta),
# h = 1e-5; A = sum_i w_i r_i s_i(t), r_i = exp(z_i' beta), and V0(t) =
# sum over the event times up to t of d / S0^2, S0 the risk set's sum of
# exp(z' beta) (the Breslow variance of the baseline hazard at z = 0). The
# limits are CLTYPE=LOG's on the survival: S exp(-+ z se / S), the upper
# at most 1; lower_ll90 and upper_ll90 are CLTYPE=LOGLOG's at ALPHA=0.1.
#
# Cases:
#   lung_efron       lung, age sex ph_ecog ph_karno; the population the rows
#                    the fit used (weight 1)
#   lungsets_efron   the same fit, the population the covariate sets of
#                    tests/data/baseline/lung_sets.csv
#   veteran_efron    veteran, karno age celltype (CLASS, reference
#                    squamous), strata prior; GROUP=celltype: each of the
#                    four cell types given to every row used in turn
# Run from the repository root:
#   Rscript tests/reference/baseline/direct_adjusted.R
# Output: tests/data/baseline/diradj.csv.
suppressMessages(library(survival))
out <- "tests/data/baseline"
read_data <- function(path) read.csv(path, na.strings = c(".", ""))
pinned <- read.csv("tests/data/output/betas.csv")
num <- function(df) {
  for (k in names(df)) if (is.numeric(df[[k]])) df[[k]] <- ifelse(is.na(df[[k]]), "", sprintf("%.17g", df[[k]]))
  df
}
betas <- function(key) {
  b <- unlist(pinned[pinned$case == key, grep("^beta", names(pinned))])
  unname(b[!is.na(b)])
}
pinned_fit <- function(formula, d, ties, b) {
  coxph(formula, data = d, ties = ties, init = b, control = coxph.control(iter.max = 0), model = TRUE)
}

# The curve of stratum s (of ns) averaged over the population pop (weights
# w): a matrix of time, survival at the fit's beta.
mean_curve <- function(fit, pop, w, s, ns) {
  # Without the STRATA variable in newdata survfit gives every stratum's curve.
  sf <- survfit(fit, newdata = pop[, setdiff(names(pop), "prior"), drop = FALSE], ctype = 1, se.fit = FALSE)
  one <- if (ns == 1) sf else sf[s, seq_len(nrow(pop))]
  surv <- as.matrix(one$surv)
  keep <- one$n.event > 0
  list(time = one$time[keep], surv = drop(surv[keep, , drop = FALSE] %*% w) / sum(w),
       each = surv[keep, , drop = FALSE])
}

# The rows of one case: every stratum, every population (a list of data
# frames, one per GROUP= level), at every fourth event time.
# CLTYPE=LOGLOG's limits at level 1 - alpha, survfit's conf.type =
# "log-log": exp(-exp(log(-log S) - side z se / (S |log S|))), side -1 for
# the lower limit and 1 for the upper.
loglog <- function(S, se, alpha, side) {
  zz <- qnorm(1 - alpha / 2)
  exp(-exp(log(-log(S)) - side * zz * se / (S * abs(log(S)))))
}
case_rows <- function(key, formula, d, ties, pops, X, w, strata_of = NULL) {
  b <- betas(key)
  fit <- pinned_fit(formula, d, ties, b)
  V <- fit$var
  ns <- if (is.null(strata_of)) 1 else length(unique(strata_of))
  y <- fit$y
  rows <- list()
  for (s in seq_len(ns)) for (g in seq_along(pops)) {
    m <- mean_curve(fit, pops[[g]], w, s, ns)
    grad <- matrix(0, length(m$time), length(b))
    for (j in seq_along(b)) {
      h <- 1e-5
      up <- b; up[j] <- up[j] + h
      dn <- b; dn[j] <- dn[j] - h
      su <- mean_curve(pinned_fit(formula, d, ties, up), pops[[g]], w, s, ns)$surv
      sd <- mean_curve(pinned_fit(formula, d, ties, dn), pops[[g]], w, s, ns)$surv
      grad[, j] <- (su - sd) / (2 * h)
    }
    # V0: the Breslow variance sum of the stratum's baseline hazard at z = 0.
    eta <- drop(model.matrix(fit) %*% b)
    inS <- if (is.null(strata_of)) rep(TRUE, nrow(y)) else strata_of == sort(unique(strata_of))[s]
    stop_t <- y[, ncol(y) - 1]
    status <- y[, ncol(y)]
    V0 <- sapply(m$time, function(t) {
      ts <- sort(unique(stop_t[inS & status == 1 & stop_t <= t]))
      sum(sapply(ts, function(u) sum(inS & status == 1 & stop_t == u) / sum(exp(eta[inS & stop_t >= u]))^2))
    })
    Xg <- X[[g]]
    r <- exp(drop(Xg %*% b))
    A <- drop(m$each %*% (w * r))
    S <- m$surv
    se <- sqrt(rowSums((grad %*% V) * grad) + A^2 * V0 / sum(w)^2)
    z <- qnorm(0.975)
    events <- seq_along(m$time)
    k <- events %% 4 == 1 | events == length(events)
    rows[[length(rows) + 1]] <- data.frame(
      case = key, stratum = s, group = g, time = m$time[k], survival = S[k], stderr = se[k],
      lower = S[k] * exp(-z * se[k] / S[k]), upper = pmin(S[k] * exp(z * se[k] / S[k]), 1),
      lower_ll90 = loglog(S[k], se[k], 0.1, -1), upper_ll90 = loglog(S[k], se[k], 0.1, 1))
  }
  do.call(rbind, rows)
}

lung <- read_data("tests/data/datapass/lung.csv")
veteran <- read_data("tests/data/datapass/veteran.csv")
veteran$celltype <- factor(veteran$celltype, levels = c("squamous", "adeno", "large", "smallcell"))
found <- list()

f <- Surv(time, status == 2) ~ age + sex + ph_ecog + ph_karno
used <- lung[complete.cases(lung[, c("age", "sex", "ph_ecog", "ph_karno")]), ]
found[[1]] <- case_rows("lung_efron", f, lung, "efron", list(used),
                        list(as.matrix(used[, c("age", "sex", "ph_ecog", "ph_karno")])), rep(1, nrow(used)))
sets <- read.csv(file.path(out, "lung_sets.csv"))
found[[2]] <- case_rows("lung_efron", f, lung, "efron", list(sets), list(as.matrix(sets)), rep(1, nrow(sets)))
found[[2]]$case <- "lungsets_efron"

f <- Surv(time, status) ~ karno + age + celltype + strata(prior)
levels_in_order <- c("adeno", "large", "smallcell", "squamous")  # TAVRO's level order
pops <- lapply(levels_in_order, function(l) { p <- veteran; p$celltype <- factor(l, levels = levels(veteran$celltype)); p })
X <- lapply(pops, function(p) cbind(p$karno, p$age, model.matrix(~ celltype, p)[, -1]))
found[[3]] <- case_rows("veteran_efron", f, veteran, "efron", pops, X, rep(1, nrow(veteran)), strata_of = veteran$prior)

write.csv(num(do.call(rbind, found)), file.path(out, "diradj.csv"), row.names = FALSE, quote = FALSE)

# OUTDIFF=: the differences of the adjusted curves, with the delta method's
# standard error of the difference, its gradient in beta again taken
# numerically: between two levels of one stratum (one baseline),
#   se^2 = g' V g + (A_a - A_b)^2 V0(t) / W^2;
# between two strata, over the event times of both (each curve's latest
# values carried forward; S = 1, A = 0, V0 = 0 before its first event) up
# to the smaller of their last observed times,
#   se^2 = g' V g + (A_a^2 V0_a(t) + A_b^2 V0_b(t)) / W^2.
# Cases: veterandiff_efron, veteran with GROUP=celltype (the pairs of cell
# types in each stratum); veteranstrata_efron, the same model without
# GROUP= (the pair of strata, the population every row used).
# Output: tests/data/baseline/outdiff.csv (every fourth row of each pair).
curve_terms <- function(fit, pop, X, w, s, ns, b) {
  m <- mean_curve(fit, pop, w, s, ns)
  y <- fit$y
  strata_of <- veteran$prior
  inS <- strata_of == sort(unique(strata_of))[s]
  eta <- drop(model.matrix(fit) %*% b)
  stop_t <- y[, ncol(y) - 1]
  status <- y[, ncol(y)]
  V0 <- sapply(m$time, function(t) {
    ts <- sort(unique(stop_t[inS & status == 1 & stop_t <= t]))
    sum(sapply(ts, function(u) sum(inS & status == 1 & stop_t == u) / sum(exp(eta[inS & stop_t >= u]))^2))
  })
  r <- exp(drop(X %*% b))
  list(time = m$time, S = m$surv, A = drop(m$each %*% (w * r)), V0 = V0, maxTime = max(stop_t[inS]))
}
# The curve's S at the times, carried forward (1 before its first time).
at_times <- function(time, v, times, before) sapply(times, function(t) { k <- sum(time <= t); if (k == 0) before else v[k] })
diff_rows <- function(key, f, d, ties, popA, XA, sA, popB, XB, sB, w, times, limit) {
  b <- betas("veteran_efron")
  fit <- pinned_fit(f, d, ties, b)
  ta <- curve_terms(fit, popA, XA, w, sA, 2, b)
  tb <- curve_terms(fit, popB, XB, w, sB, 2, b)
  times <- times[times <= limit]
  S <- function(fitj, pop, s) { m <- mean_curve(fitj, pop, w, s, 2); at_times(m$time, m$surv, times, 1) }
  grad <- matrix(0, length(times), length(b))
  for (j in seq_along(b)) {
    h <- 1e-5
    up <- b; up[j] <- up[j] + h
    dn <- b; dn[j] <- dn[j] - h
    fu <- pinned_fit(f, d, ties, up); fd <- pinned_fit(f, d, ties, dn)
    grad[, j] <- ((S(fu, popA, sA) - S(fu, popB, sB)) - (S(fd, popA, sA) - S(fd, popB, sB))) / (2 * h)
  }
  Aa <- at_times(ta$time, ta$A, times, 0); Ab <- at_times(tb$time, tb$A, times, 0)
  Va <- at_times(ta$time, ta$V0, times, 0); Vb <- at_times(tb$time, tb$V0, times, 0)
  base <- if (sA == sB) (Aa - Ab)^2 * Va else Aa^2 * Va + Ab^2 * Vb
  se <- sqrt(rowSums((grad %*% fit$var) * grad) + base / sum(w)^2)
  k <- seq_along(times) %% 4 == 1 | seq_along(times) == length(times)
  data.frame(case = key, time = times[k], survdiff = (at_times(ta$time, ta$S, times, 1) - at_times(tb$time, tb$S, times, 1))[k],
             stderr = se[k])
}
f <- Surv(time, status) ~ karno + age + celltype + strata(prior)
w <- rep(1, nrow(veteran))
diffs <- list()
for (s in 1:2) for (a in 1:3) for (b2 in (a + 1):4) {
  t_s <- sort(unique(veteran$time[veteran$prior == sort(unique(veteran$prior))[s] & veteran$status == 1]))
  r <- diff_rows("veterandiff_efron", f, veteran, "efron", pops[[a]], X[[a]], s, pops[[b2]], X[[b2]], s, w, t_s, Inf)
  r$stratum <- s; r$first <- levels_in_order[a]; r$second <- levels_in_order[b2]
  diffs[[length(diffs) + 1]] <- r
}
own <- cbind(veteran$karno, veteran$age, model.matrix(~ celltype, veteran)[, -1])
merged <- sort(unique(veteran$time[veteran$status == 1]))
limit <- min(tapply(veteran$time, veteran$prior, max))
r <- diff_rows("veteranstrata_efron", f, veteran, "efron", veteran, own, 1, veteran, own, 2, w, merged, limit)
r$stratum <- 0; r$first <- "1"; r$second <- "2"
diffs[[length(diffs) + 1]] <- r
write.csv(num(do.call(rbind, diffs)), file.path(out, "outdiff.csv"), row.names = FALSE, quote = FALSE)
