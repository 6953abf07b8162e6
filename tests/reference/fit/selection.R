# Reference paths of forward, backward and stepwise selection, replayed with
# R's coxph on the complete cases of the lung data (168 patients, Efron
# ties). Candidate effects, in MODEL order:
#   age sex ph_ecog ph_karno pat_karno meal_cal wt_loss age*sex age*ph_ecog
# ph_ecog is a CLASS effect with reference coding (levels 0, 1, 2; the one
# patient with ph.ecog = 3 is merged into level 2, the reference), so it and
# age*ph_ecog have two columns each.
#
# Each step is replayed from the rules of the selection, with every
# statistic computed by coxph:
#  - the score chi-square of an entering set of columns is the score test at
#    init = (estimates of the current model, 0 for the new columns) with
#    iter.max = 0 (fit$score);
#  - the Wald chi-square of a removal is b' V^-1 b over the effect's columns
#    of the fitted current model (coef, vcov);
#  - the residual chi-square is the score test of every column out of the
#    model, the same way.
# Fits run to a relative change of the log likelihood of 1e-12, so the
# estimates are exact to rounding after Newton's quadratic convergence.
#
# Output: tests/data/fit/lung_selection.csv (the data as the design columns)
# and tests/data/fit/selection_paths.csv, one row per line of an
# EffectsToEnter / EffectsToRemove / ResidualChiSq table or of the summary:
#   case, step, table, effect, joint, df, chisq, p, inmodel
# Run from the repository root:
#   Rscript tests/reference/fit/selection.R
suppressMessages(library(survival))
out <- "tests/data/fit"
d <- na.omit(lung[, c("time", "status", "age", "sex", "ph.ecog", "ph.karno", "pat.karno", "meal.cal", "wt.loss")])
ecog <- pmin(d$ph.ecog, 2)
X <- data.frame(time = d$time, status = d$status - 1, age = d$age, sex = d$sex,
                ecog0 = as.numeric(ecog == 0), ecog1 = as.numeric(ecog == 1),
                ph_karno = d$ph.karno, pat_karno = d$pat.karno, meal_cal = d$meal.cal, wt_loss = d$wt.loss)
X$age_sex <- X$age * X$sex
X$age_ecog0 <- X$age * X$ecog0
X$age_ecog1 <- X$age * X$ecog1
X$ecog <- ecog  # the CLASS variable itself, for whole steps
write.csv(data.frame(lapply(X, function(v) sprintf("%.17g", v))), file.path(out, "lung_selection.csv"),
          row.names = FALSE, quote = FALSE)

effects <- c("age", "sex", "ph_ecog", "ph_karno", "pat_karno", "meal_cal", "wt_loss", "age*sex", "age*ph_ecog")
cols <- list(3, 4, 5:6, 7, 8, 9, 10, 11, 12:13)  # columns of X (1-based; 1 and 2 are time and status)
E <- length(effects)
# Containment on every variable: age*sex holds age and sex, age*ph_ecog
# holds age and ph_ecog. On CLASS variables only: age*ph_ecog holds ph_ecog.
contained_all <- list(integer(0), integer(0), integer(0), integer(0), integer(0), integer(0), integer(0), c(1, 2), c(1, 3))
contained_class <- list(integer(0), integer(0), integer(0), integer(0), integer(0), integer(0), integer(0), integer(0), 3)
containers_of <- function(contained) lapply(seq_len(E), function(j) which(sapply(contained, function(l) j %in% l)))

ctl <- coxph.control(eps = 1e-12, iter.max = 100, toler.chol = 1e-13)
y <- Surv(X$time, X$status)
model_cols <- function(st) unlist(cols[which(st %in% c("0", "1"))])
fit_model <- function(st) {
  cc <- model_cols(st)
  if (length(cc) == 0) return(list(cols = cc, b = numeric(0), V = NULL))
  f <- coxph(y ~ as.matrix(X[, cc]), ties = "efron", control = ctl)
  list(cols = cc, b = unname(coef(f)), V = unname(vcov(f)))
}
score_test <- function(fit, test) {
  cc <- c(fit$cols, test)
  f <- suppressWarnings(coxph(y ~ as.matrix(X[, cc]), ties = "efron", init = c(fit$b, rep(0, length(test))),
                              control = coxph.control(iter.max = 0)))
  unname(f$score)
}
wald_test <- function(fit, test) {
  k <- match(test, fit$cols)
  b <- fit$b[k]
  as.numeric(t(b) %*% solve(fit$V[k, k, drop = FALSE]) %*% b)
}

rows <- list()
emit <- function(case, step, table, effect, joint, df, chisq, p, inmodel = NA) {
  rows[[length(rows) + 1]] <<- data.frame(case = case, step = step, table = table, effect = effect, joint = joint,
                                          df = df, chisq = sprintf("%.17g", chisq), p = sprintf("%.17g", p),
                                          inmodel = inmodel)
}

# The options of one path: method, slentry, slstay, hierarchy (0 NONE,
# 1 SINGLE, 2 SINGLECLASS, 3 MULTIPLE, 4 MULTIPLECLASS), include, start,
# stop, maxstep, sequential, stopres.
new_state <- function(o) {
  st <- rep("2", E)
  st[seq_len(max(o$include, o$start))] <- "1"
  st[seq_len(o$include)] <- "0"
  st
}

forward_step <- function(o, s, fit) {
  contained <- if (o$hierarchy %in% c(2, 4)) contained_class else contained_all
  L <- if (o$method == "stepwise") E else o$stop
  nin <- sum(s$st %in% c("0", "1"))
  if (nin >= E) return(list(code = 1))
  if (o$method == "forward" && nin >= o$stop) return(list(code = 4))
  best <- -1; bestlogp <- log(2); bestp <- 2; bestchi <- 0; bestdf <- 0
  for (c in which(s$st == "2")) {
    miss <- contained[[c]][!(s$st[contained[[c]]] %in% c("0", "1"))]
    if (o$hierarchy %in% c(1, 2) && length(miss) > 0) next
    set <- c
    joint <- 0
    if (o$hierarchy %in% c(3, 4) && length(miss) > 0) {
      if (length(miss) + nin >= L) next
      set <- c(c, miss)
      joint <- 1
    }
    test <- unlist(cols[set])
    chi <- max(0, score_test(fit, test))
    df <- length(test)
    lp <- pchisq(chi, df, lower.tail = FALSE, log.p = TRUE)
    emit(o$case, s$step, "enter", effects[c], joint, df, chi, exp(lp))
    if (o$sequential) {
      if (best == -1) {
        if (c == min(which(s$st == "2"))) { best <- c; bestlogp <- lp; bestchi <- chi; bestdf <- df; bestjoint <- joint }
        else best <- -2
      }
    } else if (bestlogp - lp > 1e-12) {
      best <- c; bestlogp <- lp; bestchi <- chi; bestdf <- df; bestjoint <- joint
    }
  }
  rc <- score_test(fit, unlist(cols[which(s$st == "2")]))
  rdf <- length(unlist(cols[which(s$st == "2")]))
  emit(o$case, s$step, "residual", "", 0, rdf, rc, pchisq(rc, rdf, lower.tail = FALSE))
  q <- if (o$stopres) pchisq(rc, rdf, lower.tail = FALSE) else exp(bestlogp)
  if (best < 0 || !(q < o$slentry)) return(list(code = if (o$sequential) (if (best < 0) 12 else 9) else 5))
  if (!is.null(s$last) && s$last == best) return(list(code = 8))
  entered <- best
  flag <- 0
  if (o$hierarchy %in% c(3, 4)) {
    more <- contained[[best]][s$st[contained[[best]]] > "1"]
    entered <- c(best, more)
    flag <- as.numeric(length(more) > 0)
  }
  list(code = 0, effect = best, entered = entered, flag = flag, df = bestdf, chi = bestchi, p = exp(bestlogp))
}

backward_step <- function(o, s, fit) {
  contained <- if (o$hierarchy %in% c(2, 4)) contained_class else contained_all
  containers <- containers_of(contained)
  inm <- which(s$st %in% c("0", "1"))
  nin <- length(inm)
  if (nin == 0) return(list(code = 2))
  if (o$method == "backward" && nin <= o$stop) return(list(code = 4))
  if (!any(s$st == "1")) return(list(code = 3))
  best <- -2; bestp <- -1; bestchi <- NA; bestdf <- 0; bestjoint <- 0
  for (c in which(s$st == "1")) {
    if (o$hierarchy > 0 && any(s$st[containers[[c]]] %in% c("0", "1"))) next
    test <- unlist(cols[c])
    chi <- wald_test(fit, test)
    p <- pchisq(chi, length(test), lower.tail = FALSE)
    emit(o$case, s$step, "remove", effects[c], 0, length(test), chi, p)
    if (p - bestp > 1e-12 || (o$sequential && o$hierarchy <= 2)) {
      best <- c; bestp <- p; bestchi <- chi; bestdf <- length(test); bestjoint <- 0
    }
    if (o$hierarchy %in% c(3, 4)) {
      cs <- contained[[c]]
      js <- cs[s$st[cs] == "1"]
      others <- setdiff(inm, c(c, cs))
      shared <- any(sapply(js, function(e) any(others %in% containers[[e]])))
      ok <- length(js) > 0 && !any(s$st[cs] == "0") && !shared
      if (ok && o$method == "backward" && nin - length(js) <= o$stop) ok <- FALSE
      if (ok) {
        test <- unlist(cols[c(c, js)])
        chi <- wald_test(fit, test)
        p <- pchisq(chi, length(test), lower.tail = FALSE)
        emit(o$case, s$step, "remove", effects[c], 1, length(test), chi, p)
        if (p - bestp > 1e-12) { best <- c; bestp <- p; bestchi <- chi; bestdf <- length(test); bestjoint <- 1 }
      }
    }
  }
  if (o$sequential && best != max(which(s$st == "1"))) bestp <- -1
  if (!o$stopres && !(bestp > o$slstay)) return(list(code = if (o$sequential) 10 else 6))
  if (best < 0) return(list(code = if (o$sequential) 10 else 6))
  removed <- best
  if (bestjoint == 1) removed <- c(best, contained[[best]][s$st[contained[[best]]] == "1"])
  list(code = 0, effect = best, removed = removed, flag = bestjoint, df = bestdf, chi = bestchi, p = bestp)
}

summary_row <- function(o, s, kind, r) {
  emit(o$case, s$step, kind, effects[r$effect], r$flag, r$df, r$chi, r$p, sum(s$st %in% c("0", "1")))
}

# Applies a step's result (the effects in moved get status to); returns the
# state.
apply_step <- function(o, s, r, moved, to, kind) {
  s$st[moved] <- to
  summary_row(o, s, kind, r)
  s$last <- r$effect
  s$patterns[[length(s$patterns) + 1]] <- s$st %in% c("0", "1")
  s$step <- s$step + 1
  s
}
apply_entry <- function(o, s, r) apply_step(o, s, r, r$entered, "1", "entered")
apply_removal <- function(o, s, r) apply_step(o, s, r, r$removed, "2", "removed")
stop_row <- function(o, s, code) emit(o$case, s$step, "stop", "", 0, code, NA, NA, sum(s$st %in% c("0", "1")))

run_forward <- function(o) {
  s <- list(st = new_state(o), step = 1, last = NULL, patterns = list())
  repeat {
    fit <- fit_model(s$st)
    r <- forward_step(o, s, fit)
    if (r$code != 0) return(stop_row(o, s, r$code))
    s <- apply_entry(o, s, r)
  }
}

run_backward <- function(o) {
  s <- list(st = new_state(o), step = 1, last = NULL, patterns = list())
  fit <- fit_model(s$st)
  residual <- function(fit) {
    out <- unlist(cols[which(s$st == "2")])
    if (length(out) == 0) return(1)
    pchisq(score_test(fit, out), length(out), lower.tail = FALSE)
  }
  repeat {
    r <- backward_step(o, s, fit)
    if (r$code != 0) return(stop_row(o, s, r$code))
    saved <- s
    s <- apply_removal(o, s, r)
    fit <- fit_model(s$st)
    if (o$stopres) {
      out <- unlist(cols[which(s$st == "2")])
      rc <- score_test(fit, out)
      rp <- pchisq(rc, length(out), lower.tail = FALSE)
      emit(o$case, s$step - 1, "residual", "", 0, length(out), rc, rp)
      if (rp < o$slstay) {
        # The removal is undone: the summary row goes too.
        emit(o$case, s$step - 1, "undone", effects[r$effect], 0, 0, NA, NA)
        return(stop_row(o, saved, 6))
      }
    }
    if (sum(s$st %in% c("0", "1")) == 0) return(stop_row(o, s, -1))
  }
}

run_stepwise <- function(o) {
  s <- list(st = new_state(o), step = 1, last = NULL, patterns = list())
  fit <- fit_model(s$st)
  repeat {
    repeat {
      r <- backward_step(o, s, fit)
      if (r$code != 0) break
      s <- apply_removal(o, s, r)
      fit <- fit_model(s$st)
      if (s$step > o$maxstep) return(stop_row(o, s, 11))
    }
    r <- forward_step(o, s, fit)
    if (r$code != 0) return(stop_row(o, s, r$code))
    s <- apply_entry(o, s, r)
    fit <- fit_model(s$st)
    if (s$step > o$maxstep) return(stop_row(o, s, 11))
    n <- length(s$patterns)
    for (k in seq_len(n - 1)) if (all(s$patterns[[k]] == s$patterns[[n]])) return(stop_row(o, s, 0))
  }
}

opts <- function(case, method, ...) {
  o <- list(case = case, method = method, slentry = 0.05, slstay = 0.05, hierarchy = 1, include = 0,
            start = if (method == "backward") E else 0, stop = if (method == "backward") 0 else E,
            maxstep = 2 * E, sequential = FALSE, stopres = FALSE)
  a <- list(...)
  o[names(a)] <- a
  o
}
run <- function(o) switch(o$method, forward = run_forward(o), backward = run_backward(o), stepwise = run_stepwise(o))

cases <- list(
  opts("forward_single", "forward", slentry = 0.3),
  opts("forward_none", "forward", slentry = 0.3, hierarchy = 0),
  opts("forward_multiple", "forward", slentry = 0.3, hierarchy = 3, include = 1),
  opts("forward_multiple_all", "forward", slentry = 0.99, hierarchy = 3),
  opts("forward_multipleclass", "forward", slentry = 0.3, hierarchy = 4),
  opts("forward_sequential", "forward", slentry = 0.3, sequential = TRUE, hierarchy = 0),
  opts("forward_stopres", "forward", slentry = 0.3, stopres = TRUE),
  opts("forward_start_stop", "forward", slentry = 0.5, start = 2, stop = 4),
  opts("backward_single", "backward", slstay = 0.05),
  opts("backward_multiple", "backward", slstay = 0.05, hierarchy = 3),
  opts("backward_singleclass", "backward", slstay = 0.05, hierarchy = 2, include = 1),
  opts("backward_sequential", "backward", slstay = 0.3, sequential = TRUE, hierarchy = 0),
  opts("backward_stopres", "backward", slstay = 0.05, stopres = TRUE),
  opts("backward_stop", "backward", slstay = 0.5, stop = 7),
  # STOP= ends the elimination although the next effect (age*ph_ecog, p
  # 0.586) fails SLSTAY=0.5.
  opts("backward_stop_before_slstay", "backward", slstay = 0.5, stop = 8),
  opts("stepwise_single", "stepwise", slentry = 0.3, slstay = 0.1),
  opts("stepwise_maxstep", "stepwise", slentry = 0.3, slstay = 0.1, maxstep = 3),
  opts("stepwise_start", "stepwise", slentry = 0.3, slstay = 0.29, start = 9, hierarchy = 0)
)
for (o in cases) run(o)
res <- do.call(rbind, rows)
write.csv(res, file.path(out, "selection_paths.csv"), row.names = FALSE, quote = FALSE, na = "")
for (o in cases) {
  r <- res[res$case == o$case & res$table %in% c("entered", "removed", "stop", "undone"), ]
  cat(o$case, ":", paste0(r$table, " ", r$effect, ifelse(r$table == "stop", r$df, ""), collapse = "; "), "\n")
}
