# CLASS levels, level orders and coding matrices of real data (lung, veteran
# and colon of the survival package), written to tests/data/effects/. Run from
# the repository root:
#   Rscript tests/reference/effects/levels.R
#
# Files:
#   data_<set>.csv    the columns used, as read by the tests (numbers with 17
#                     significant digits, "." for a missing value)
#   levels.csv        per data set, variable, ORDER= code and direction the
#                     levels in order with frequency and representative
#   codings.csv       per data set, variable, coding and reference level the
#                     coding matrix in the internal level order
#   ranges.csv        centre and half-range of the continuous variables
#
# A level is the variable's formatted value with blanks stripped; numeric
# variables without a format print as whole numbers here, the formatted one
# (months) with the format 4. (rounded to a whole number, right-aligned in
# four places, so values that round alike share a level). Observations with a
# missing value of any CLASS or continuous variable of their set are left out
# (complete cases), unless the variable counts missing as a level (the
# "<name>_m" variants), whose missing values form the level ".".
suppressMessages(library(survival))
out <- "tests/data/effects"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

num <- function(v) ifelse(is.na(v), ".", sprintf("%.17g", v))

sets <- list(
  lung = list(data = data.frame(inst = lung$inst, sex = lung$sex, ph_ecog = lung$ph.ecog, age = lung$age),
              class = c("inst", "sex", "ph_ecog"), cont = "age"),
  veteran = list(data = data.frame(celltype = as.character(veteran$celltype), prior = veteran$prior,
                                   karno = veteran$karno, months = veteran$time / 30.4375, age = veteran$age,
                                   stringsAsFactors = FALSE),
                 class = c("celltype", "prior", "karno", "months"), cont = "age"),
  colon = list(data = data.frame(rx = as.character(colon$rx), differ = colon$differ, extent = colon$extent,
                                 nodes = colon$nodes, stringsAsFactors = FALSE),
               class = c("rx", "differ", "extent", "nodes"), cont = character(0)))

formatted <- function(name, v) {
  if (is.character(v)) return(v)
  if (name == "months") return(sprintf("%4.0f", v))       # the key before left alignment
  sprintf("%.0f", v)
}

level_rows <- NULL
coding_rows <- NULL
range_rows <- NULL

# The coding matrix of n levels with reference r (1-based) for each coding.
orthonormal <- function(x) {
  x <- scale(x, center = TRUE, scale = FALSE)
  q <- qr(x)
  Q <- qr.Q(q) %*% diag(sign(diag(qr.R(q))), ncol(x))
  Q * sqrt(nrow(x))
}
codings <- function(n, r, scores, powers) {
  m <- n - 1
  eff <- matrix(0, n, m); oth <- setdiff(seq_len(n), r)
  eff[cbind(oth, seq_len(m))] <- 1; eff[r, ] <- -1            # contr.sum with the base at r
  ref <- contr.treatment(n, base = r)                           # contr.treatment with the base at r
  ord <- outer(seq_len(n) - 1, seq_len(m), ">=") * 1            # row i: 1 in its first i columns
  cb <- sqrt(1.5 * n / (n^2 - 1))
  bath <- ifelse(outer(seq_len(n) - 1, seq_len(m), ">="), cb, -cb)
  pw <- outer(powers, seq_len(m), "^")                          # POLY: the stored value, or 1..n for text
  list(EFFECT = eff, REF = ref, POLY = pw, ORDINAL = ord, BATH = bath,
       ORTHEFFECT = orthonormal(eff), ORTHREF = orthonormal(ref),
       ORTHPOLY = contr.poly(n, scores = scores) * sqrt(n),
       ORTHORDINAL = orthonormal(ord), ORTHBATH = orthonormal(bath))
}

for (set in names(sets)) {
  s <- sets[[set]]
  d <- s$data
  write.csv(data.frame(lapply(d, function(v) if (is.character(v)) v else num(v)), check.names = FALSE),
            file.path(out, paste0("data_", set, ".csv")), row.names = FALSE, quote = FALSE)
  for (missing_level in c(FALSE, TRUE)) {
    keep <- complete.cases(d[, c(s$class, s$cont), drop = FALSE])
    if (!missing_level) {
      for (v in s$cont) {
        x <- d[[v]][keep]
        range_rows <- rbind(range_rows, data.frame(set = set, variable = v, centre = num((max(x) + min(x)) / 2),
                                                   halfrange = num((max(x) - min(x)) / 2)))
      }
    }
    for (v in s$class) {
      if (missing_level) {
        if (!anyNA(d[[v]])) next
        keep <- complete.cases(d[, c(setdiff(s$class, v), s$cont), drop = FALSE])
      }
      raw <- d[[v]][keep]
      key <- formatted(v, raw)
      key[is.na(raw)] <- if (v == "months") "   ." else "."
      text <- trimws(key, which = "left")
      lev <- unique(key)                                      # data order
      freq <- as.vector(table(factor(key, levels = lev)))
      first <- match(lev, key)
      rep <- sapply(lev, function(k) { r <- raw[key == k]; if (all(is.na(r))) NA else if (is.character(r)) sort(r, method = "radix")[1] else min(r, na.rm = TRUE) })
      if (is.numeric(raw)) rep <- as.numeric(rep) else rep <- as.character(rep)
      # Missing sorts below every present value.
      internal_rank <- if (is.numeric(raw)) rank(ifelse(is.na(rep), -Inf, rep), ties.method = "first") else rank(rep, ties.method = "first")
      # Bytes, as R's radix sort compares; right-aligned whole numbers
      # compare as numbers.
      fmt_rank <- if (is.numeric(raw) && v != "months") internal_rank else match(lev, sort(lev, method = "radix"))
      orders <- list(
        D = order(first),
        M = if (is.numeric(raw) && v != "months") order(internal_rank) else order(fmt_rank),
        I = order(internal_rank),
        X = order(-freq, fmt_rank),
        Y = order(-freq, first),
        Z = order(-freq, internal_rank))
      desc <- list(
        D = order(-first),
        M = if (is.numeric(raw) && v != "months") order(-internal_rank) else order(-fmt_rank),
        I = order(-internal_rank),
        X = order(freq, -fmt_rank),
        Y = order(freq, -first),
        Z = order(freq, -internal_rank))
      name <- if (missing_level) paste0(v, "_m") else v
      for (code in names(orders)) for (descending in 0:1) {
        o <- if (descending == 1) desc[[code]] else orders[[code]]
        level_rows <- rbind(level_rows, data.frame(
          set = set, variable = name, order = code, descending = descending, position = seq_along(o) - 1,
          level = trimws(lev[o], which = "left"), frequency = freq[o],
          representative = if (is.numeric(raw)) num(rep[o]) else ifelse(is.na(rep[o]), "", rep[o])))
      }
      # Coding matrices in the internal order, for variables of up to eight
      # levels, with the reference level first and last.
      n <- length(lev)
      if (n < 2 || n > 8 || missing_level) next
      o <- orders$I
      scores <- if (is.numeric(raw)) rep[o] else { m <- n - 1; (seq_len(n) - 1 - m / 2) / (m / 2) }
      for (r in c(1, n)) {
        cm <- codings(n, r, scores, if (is.numeric(raw)) rep[o] else seq_len(n))
        for (coding in names(cm)) {
          M <- cm[[coding]]
          coding_rows <- rbind(coding_rows, data.frame(
            set = set, variable = v, coding = coding, reference = r - 1,
            row = rep(seq_len(n) - 1, times = n - 1), column = rep(seq_len(n - 1) - 1, each = n),
            value = num(as.vector(M))))
        }
      }
    }
  }
}

write.csv(level_rows, file.path(out, "levels.csv"), row.names = FALSE, quote = FALSE)
write.csv(coding_rows, file.path(out, "codings.csv"), row.names = FALSE, quote = FALSE)
write.csv(range_rows, file.path(out, "ranges.csv"), row.names = FALSE, quote = FALSE)
