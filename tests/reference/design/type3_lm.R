# Type 3 sums of squares and least-squares fits of real data (lung, veteran
# and colon of the survival package), written to tests/data/design/. Run from
# the repository root:
#   Rscript tests/reference/design/type3_lm.R
#
# Files:
#   type3_<case>.csv     the observations of one two-way CLASS model: y =
#                        log(time), a and b the 1-based level numbers of the
#                        two CLASS variables (levels in sorted order), x a
#                        continuous covariate (0 when the model has none)
#   type3_reference.csv  per case and effect (a, b, a*b, x) the Type 3
#                        degrees of freedom and sum of squares of
#                        car::Anova(lm(...), type = 3) under contr.sum, and
#                        the residual ("error") line
#   type2_reference.csv  the same for car::Anova(lm(...), type = 2)
#   fit_veteran.csv      veteran for whole steps: time, status, celltype,
#                        trt, karno
#   fit_reference.csv    the step's model time ~ celltype*trt + karno: per
#                        effect the Type 3 degrees of freedom and sum of
#                        squares (car::Anova, contr.sum), the residual line,
#                        and the total uncorrected sum of squares of time
#   lm_data.csv          veteran: weight w, responses y1 = log(time),
#                        y2 = sqrt(time), regressors karno, age, prior
#   lm_reference.csv     the weighted lm of (y1, y2) on an intercept and the
#                        three regressors: coefficients by response, the
#                        residual and total (uncorrected) sums of squares and
#                        cross products, and the lower Cholesky factor of the
#                        weighted cross products of [X Y], packed by rows
#
# With contr.sum and every cell of the two-way table filled, car's Type 3
# tests equal the tests of the Type 3 estimable functions of the
# over-parameterized (GLM) coding, which is what the tests build.
suppressMessages(library(survival))
suppressMessages(library(car))
out <- "tests/data/design"
dir.create(out, showWarnings = FALSE, recursive = TRUE)
num <- function(v) sprintf("%.17g", v)
options(contrasts = c("contr.sum", "contr.poly"))

codes <- function(v) as.integer(factor(v))

cases <- list(
  veteran = with(veteran, data.frame(y = log(time), a = codes(celltype), b = codes(trt), x = 0)),
  veteran_x = with(veteran, data.frame(y = log(time), a = codes(celltype), b = codes(trt), x = karno)),
  lung = with(subset(lung, !is.na(ph.ecog) & ph.ecog <= 2),
              data.frame(y = log(time), a = codes(sex), b = codes(ph.ecog), x = 0)),
  colon = with(subset(colon, etype == 2),
               data.frame(y = log(time), a = codes(rx), b = codes(sex), x = 0)))

ref <- NULL
ref2 <- NULL
rows_of <- function(name, an) {
  terms <- c(a = "a", b = "b", "a*b" = "a:b", x = "x", error = "Residuals")
  out <- NULL
  for (t in names(terms)) {
    if (!terms[[t]] %in% rownames(an)) next
    row <- an[terms[[t]], ]
    out <- rbind(out, data.frame(case = name, effect = t, df = row$Df, ss = num(row$`Sum Sq`)))
  }
  out
}
for (name in names(cases)) {
  d <- cases[[name]]
  stopifnot(all(table(d$a, d$b) > 0))
  write.csv(data.frame(y = num(d$y), a = d$a, b = d$b, x = num(d$x)),
            file.path(out, paste0("type3_", name, ".csv")), row.names = FALSE, quote = FALSE)
  d$a <- factor(d$a); d$b <- factor(d$b)
  fit <- if (all(d$x == 0)) lm(y ~ a * b, data = d) else lm(y ~ a * b + x, data = d)
  ref <- rbind(ref, rows_of(name, Anova(fit, type = 3)))
  ref2 <- rbind(ref2, rows_of(name, Anova(fit, type = 2)))
}
write.csv(ref, file.path(out, "type3_reference.csv"), row.names = FALSE, quote = FALSE)
write.csv(ref2, file.path(out, "type2_reference.csv"), row.names = FALSE, quote = FALSE)

v <- veteran
steps <- data.frame(time = v$time, status = v$status, celltype = as.character(v$celltype),
                    trt = v$trt, karno = v$karno, stringsAsFactors = FALSE)
write.csv(steps, file.path(out, "fit_veteran.csv"), row.names = FALSE, quote = FALSE)
steps$celltype <- factor(steps$celltype); steps$trt <- factor(steps$trt)
an <- Anova(lm(time ~ celltype * trt + karno, data = steps), type = 3)
terms <- c(celltype = "celltype", trt = "trt", "celltype*trt" = "celltype:trt", karno = "karno", error = "Residuals")
fitref <- do.call(rbind, lapply(names(terms), function(t)
  data.frame(effect = t, df = an[terms[[t]], "Df"], ss = num(an[terms[[t]], "Sum Sq"]))))
fitref <- rbind(fitref, data.frame(effect = "total", df = nrow(steps), ss = num(sum(steps$time^2))))
write.csv(fitref, file.path(out, "fit_reference.csv"), row.names = FALSE, quote = FALSE)

d <- data.frame(w = v$age / 60, y1 = log(v$time), y2 = sqrt(v$time), karno = v$karno, age = v$age, prior = v$prior)
write.csv(data.frame(lapply(d, num)), file.path(out, "lm_data.csv"), row.names = FALSE, quote = FALSE)
fit <- lm(cbind(y1, y2) ~ karno + age + prior, data = d, weights = w)
Y <- cbind(d$y1, d$y2)
X <- cbind(1, d$karno, d$age, d$prior)
sw <- sqrt(d$w)
sse <- crossprod(residuals(fit) * sw)
sst <- crossprod(Y * sw)
L <- t(chol(crossprod(cbind(X, Y) * sw)))
packed <- unlist(lapply(seq_len(nrow(L)), function(i) L[i, 1:i]))
lmref <- rbind(
  data.frame(item = "beta1", index = 0:3, value = num(coef(fit)[, 1])),
  data.frame(item = "beta2", index = 0:3, value = num(coef(fit)[, 2])),
  data.frame(item = "sse", index = 0:2, value = num(c(sse[1, 1], sse[2, 1], sse[2, 2]))),
  data.frame(item = "sst", index = 0:2, value = num(c(sst[1, 1], sst[2, 1], sst[2, 2]))),
  data.frame(item = "chol", index = seq_along(packed) - 1, value = num(packed)))
write.csv(lmref, file.path(out, "lm_reference.csv"), row.names = FALSE, quote = FALSE)
