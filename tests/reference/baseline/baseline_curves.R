# Reference values of the BASELINE statement's curves from R's survival
# package: survfit(fit, newdata = covariate sets, ctype, stype, conf.type,
# conf.int) at every event time of every stratum, with the fit pinned at
# TAVRO's estimates (tests/data/output/betas.csv; coxph(..., init = beta,
# iter.max = 0)).
#
# METHOD=BRESLOW is (ctype, stype) = (1, 2), FLEMING (2, 2), PL (1, 1).
# R's std.err is the standard error of the cumulative hazard; the survival's
# is surv * std.err. Under PL the standard error stays the Breslow one (R's
# stype = 1 has a variance of its own), so its limits are formed here from
# R's product-limit survival and the Breslow std.err, as R forms them. The cumulative hazard's limits are the log-transformed
# ones, cumhaz * exp(-+ z std.chaz / cumhaz), computed here from R's cumhaz
# and std.chaz. xbeta and stdxbeta are x'beta and sqrt(x' V x) of the
# uncentred design row.
#
# Cases (each with the model of observation_statistics.R):
#   lung_efron        lung, age sex ph_ecog ph_karno; three covariate sets
#   lungref_efron     the same model, the reference setting (the covariate
#                     means of the rows used)
#   veteran_efron     veteran, karno age celltype (CLASS, reference squamous),
#                     strata prior; three covariate sets
#   bladder_breslow   bladder2 (start, stop], rx number size, strata enum;
#                     two covariate sets
#   bladder_efron     the same with Efron ties
#   lungstrata_breslow lung, age ph_ecog, strata sex; the reference setting of
#                     each stratum (its own covariate means)
# Run from the repository root:
#   Rscript tests/reference/baseline/baseline_curves.R
# Output: tests/data/baseline/curves.csv, and the covariate sets
# tests/data/baseline/<data>_sets.csv that the tests give to COVARIATES=.
suppressMessages(library(survival))
out <- "tests/data/baseline"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
read_data <- function(path) read.csv(path, na.strings = c(".", ""))
pinned <- read.csv("tests/data/output/betas.csv")
num <- function(df) {
  for (k in names(df)) if (is.numeric(df[[k]])) df[[k]] <- ifelse(is.na(df[[k]]), "", sprintf("%.17g", df[[k]]))
  df
}
methods <- list(breslow = c(1, 2), fleming = c(2, 2), pl = c(1, 1))
conftypes <- c(log = "log", loglog = "log-log", identity = "plain")

pinned_fit <- function(key, formula, d, ties) {
  b <- unlist(pinned[pinned$case == key, grep("^beta", names(pinned))])
  b <- unname(b[!is.na(b)])
  coxph(formula, data = d, ties = ties, init = b, control = coxph.control(iter.max = 0), model = TRUE)
}

# The curve of stratum s and set j of a survfit of ns strata and n sets.
pick <- function(sf, ns, s, j, n) {
  if (ns == 1) sf[j] else if (n == 1) sf[s] else sf[s, j]
}

# The rows of one case: every stratum, covariate set and method, at every
# fourth event time and the last (the files stay small); the limits of each
# CLTYPE= in columns of their own (lower_log, upper_loglog, ...), at alpha
# 0.05 and, for the log-log limits, also at 0.1 (lower_loglog10, ...). X: the
# sets' design rows (uncentred); nd: the sets as newdata.
case_rows <- function(key, fit, nd, X) {
  b <- coef(fit)
  V <- fit$var
  rows <- list()
  limits <- list(c("log", 0.05, ""), c("loglog", 0.05, ""), c("identity", 0.05, ""), c("loglog", 0.1, "10"))
  for (m in names(methods)) {
    fits <- lapply(limits, function(l) survfit(fit, newdata = nd, ctype = methods[[m]][1], stype = methods[[m]][2],
                                               conf.type = conftypes[[l[1]]], conf.int = 1 - as.numeric(l[2])))
    # Under PL the cumulative hazard is still the Breslow one.
    sb <- survfit(fit, newdata = nd, ctype = 1, stype = 2)
    sf <- fits[[1]]
    ns <- if (is.null(sf$strata)) 1 else length(sf$strata)
    for (s in seq_len(ns)) for (j in seq_len(nrow(nd))) {
      one <- pick(sf, ns, s, j, nrow(nd))
      hz <- if (m == "pl") pick(sb, ns, s, j, nrow(nd)) else one
      events <- which(one$n.event > 0)
      keep <- events[seq_along(events) %% 4 == 1 | seq_along(events) == length(events)]
      H <- hz$cumhaz[keep]
      sH <- hz$std.chaz[keep]
      se <- hz$std.err[keep]
      S <- one$surv[keep]
      x <- X[j, ]
      z <- qnorm(0.975)
      r <- data.frame(
        case = key, method = m, stratum = s, set = j,
        time = one$time[keep], atrisk = one$n.risk[keep], survival = S, stderr = S * se,
        logsurv = log(S), loglogs = log(-log(S)), cumhaz = H, stdcumhaz = sH,
        lowercumhaz = H * exp(-z * sH / H), uppercumhaz = H * exp(z * sH / H),
        xbeta = sum(x * b), stdxbeta = sqrt(drop(t(x) %*% V %*% x)))
      for (k in seq_along(limits)) {
        l <- limits[[k]]
        c1 <- pick(fits[[k]], ns, s, j, nrow(nd))
        lo <- c1$lower[keep]
        up <- c1$upper[keep]
        if (m == "pl") {
          # R's product-limit curve has a variance of its own; BASELINE keeps
          # the Breslow one: the limits of the product-limit survival with it.
          z <- qnorm(1 - as.numeric(l[2]) / 2)
          L <- -log(S)
          if (l[1] == "log") { lo <- exp(-(L + z * se)); up <- pmin(exp(-(L - z * se)), 1) }
          if (l[1] == "loglog") { lo <- exp(-exp(log(L) + z * se / L)); up <- exp(-exp(log(L) - z * se / L)) }
          if (l[1] == "identity") { lo <- pmax(S - z * S * se, 0); up <- pmin(S + z * S * se, 1) }
          # A product-limit survival of 0 has no limits.
          lo[S == 0] <- NA
          up[S == 0] <- NA
        }
        r[[paste0("lower_", l[1], l[3])]] <- lo
        r[[paste0("upper_", l[1], l[3])]] <- up
      }
      rows[[length(rows) + 1]] <- r
    }
  }
  do.call(rbind, rows)
}

lung <- read_data("tests/data/datapass/lung.csv")
veteran <- read_data("tests/data/datapass/veteran.csv")
veteran$celltype <- factor(veteran$celltype, levels = c("squamous", "adeno", "large", "smallcell"))
bladder <- read_data("tests/data/inference/bladder2.csv")

found <- list()

# lung, three covariate sets.
fit <- pinned_fit("lung_efron", Surv(time, status == 2) ~ age + sex + ph_ecog + ph_karno, lung, "efron")
sets <- data.frame(age = c(50, 65, 75), sex = c(1, 2, 1), ph_ecog = c(0, 1, 2), ph_karno = c(90, 80, 60))
write.csv(sets, file.path(out, "lung_sets.csv"), row.names = FALSE, quote = FALSE)
found[[length(found) + 1]] <- case_rows("lung_efron", fit, sets, as.matrix(sets))

# The same fit at its reference setting: the means of the rows used.
ref <- as.data.frame(as.list(fit$means))
found[[length(found) + 1]] <- case_rows("lungref_efron", fit, ref, matrix(fit$means, 1))

# veteran with CLASS celltype and strata prior.
fit <- pinned_fit("veteran_efron", Surv(time, status) ~ karno + age + celltype + strata(prior), veteran, "efron")
sets <- data.frame(karno = c(60, 80, 40), age = c(60, 50, 70), celltype = c("adeno", "squamous", "smallcell"))
write.csv(sets, file.path(out, "veteran_sets.csv"), row.names = FALSE, quote = FALSE)
nd <- sets
nd$celltype <- factor(nd$celltype, levels = levels(veteran$celltype))
X <- cbind(nd$karno, nd$age, model.matrix(~ celltype, nd)[, -1])
found[[length(found) + 1]] <- case_rows("veteran_efron", fit, nd, X)

# bladder2, (start, stop] with strata enum.
fit <- pinned_fit("bladder_breslow", Surv(start, stop, event) ~ rx + number + size + strata(enum), bladder, "breslow")
sets <- data.frame(rx = c(1, 2), number = c(1, 3), size = c(1, 4))
write.csv(sets, file.path(out, "bladder_sets.csv"), row.names = FALSE, quote = FALSE)
found[[length(found) + 1]] <- case_rows("bladder_breslow", fit, sets, as.matrix(sets))
fit <- pinned_fit("bladder_efron", Surv(start, stop, event) ~ rx + number + size + strata(enum), bladder, "efron")
found[[length(found) + 1]] <- case_rows("bladder_efron", fit, sets, as.matrix(sets))

# lung with strata sex: each stratum at its own covariate means.
fit <- pinned_fit("lungstrata_breslow", Surv(time, status == 2) ~ age + ph_ecog + strata(sex), lung, "breslow")
X <- model.matrix(fit)
st <- as.integer(model.frame(fit)[["strata(sex)"]])
for (s in 1:2) {
  m <- colMeans(X[st == s, , drop = FALSE])
  nd <- as.data.frame(as.list(m))
  r <- case_rows("lungstrata_breslow", fit, nd, matrix(m, 1))
  r <- r[r$stratum == s, ]
  found[[length(found) + 1]] <- r
}

all <- do.call(rbind, found)
write.csv(num(all), file.path(out, "curves.csv"), row.names = FALSE, quote = FALSE)
