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
# at most 1.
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
      lower = S[k] * exp(-z * se[k] / S[k]), upper = pmin(S[k] * exp(z * se[k] / S[k]), 1))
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
