# The joint Hessians of gamma frailty fits of the kidney data, for the check
# of the frailty block's summary (the frailties' variances, the Wald tests of
# the whole joint vector and of the frailties, and their adjusted degrees of
# freedom) against the whole inverse.
#
# With sparse = FALSE, coxph keeps the whole penalised Hessian H (the
# unpenalised information plus the gamma penalty's curvature exp(u_k)/theta
# on the frailties) and reports var = H^-1. The case writes H = solve(var)
# packed by rows, the joint estimates x = (u, beta), the curvature, and, as
# a cross-check of the formulas, R's degrees of freedom of the frailty term
# (fit$df: the trace of I H^-1 over the frailty rows) and the Wald statistic
# u' (var_uu)^-1 u.
# Cases: age and female (two fixed effects) at the fitted theta of
# gamma_kidney_breslow.csv; age, female and disease (five fixed effects,
# three of them one factor's indicators) at theta = 0.5.
# Writes frailty_block_hessians.csv (case,name,value rows) into
# tests/data/frailty; run from this folder.
library(survival)
out <- "../../data/frailty"
kidney2 <- kidney
kidney2$female <- as.numeric(kidney2$sex == 2)
for (l in c("GN", "AN", "PKD")) kidney2[[l]] <- as.numeric(kidney2$disease == l)

fit_case <- function(name, x, theta) {
  f <- as.formula(paste("Surv(time, status) ~", paste(x, collapse = " + "),
                        "+ frailty(id, distribution = 'gamma', theta = theta, sparse = FALSE)"))
  environment(f) <- environment()
  fit <- coxph(f, data = kidney2, ties = "breslow",
               control = coxph.control(eps = 1e-12, iter.max = 200, toler.inf = 1e-13))
  # coxph orders the fixed effects first: the frailties go first here.
  m <- length(x)
  q <- length(coef(fit)) - m
  order <- c(m + seq_len(q), seq_len(m))
  u <- unname(coef(fit)[m + seq_len(q)])
  V <- fit$var[order, order]
  H <- solve(V)
  H <- (H + t(H)) / 2
  curvature <- exp(u) / theta
  est <- unname(coef(fit)[order])
  rows <- list(data.frame(name = c("q", "m"), value = c(q, m)),
               data.frame(name = paste0("x_", seq_along(est) - 1), value = est),
               data.frame(name = paste0("curvature_", seq_len(q) - 1), value = curvature))
  n <- q + m
  h <- unlist(lapply(seq_len(n), function(i) H[i, seq_len(i)]))
  at <- unlist(lapply(seq_len(n) - 1, function(i) paste0("h_", i, "_", seq_len(i + 1) - 1)))
  rows[[4]] <- data.frame(name = at, value = h)
  wald <- sum(u * solve(V[1:q, 1:q], u))
  rows[[5]] <- data.frame(name = c("df_frailty", "wald_frailty"), value = c(fit$df[m + 1], wald))
  d <- do.call(rbind, rows)
  cat(name, "q", q, "m", m, "df", fit$df, "wald", wald, "\n")
  data.frame(case = name, name = d$name, value = sprintf("%.17g", d$value))
}

res <- rbind(fit_case("kidney", c("age", "female"), 0.397313376020506),
             fit_case("kidney_disease", c("age", "female", "GN", "AN", "PKD"), 0.5))
write.csv(res, file.path(out, "frailty_block_hessians.csv"), row.names = FALSE, quote = FALSE)
