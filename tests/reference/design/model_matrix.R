# Design rows of real data (lung, veteran and colon of the survival package)
# from R's model.matrix, written to tests/data/design/. Run from the
# repository root:
#   Rscript tests/reference/design/model_matrix.R
#
# Files:
#   design_<set>.csv   the columns used, every observation ("." for a missing
#                      value); colon keeps the death records (etype 2)
#   rows_<case>.csv    one line per complete observation of the case: the
#                      0-based level index of every CLASS variable (l_<name>,
#                      levels in byte order of their formatted values), the
#                      continuous values (x_<name>), then the expected design
#                      row c0, c1, ... in the design's own column order
#   cases.csv          per case and CLASS variable: level count, 0-based
#                      reference level and coding
#
# Column order of the design: effect by effect; within an effect the nesting
# components' levels slowest (the first slowest, all levels each), then the
# crossed components' coded columns (the first slowest). Under full rank a
# crossed CLASS variable has levelCount - 1 coded columns: REF is
# contr.treatment with the base at the reference level, EFFECT contr.sum with
# the reference last, ORDINAL the 0/1 matrix whose row l has ones in its first
# l columns. Under GLM coding (less than full rank) every level is an
# indicator column and an interaction has one column per observed
# combination, ordered by the nesting levels first and the crossed levels
# second.
#
# The R formula of a case contains every lower-order term (with the
# intercept), so that model.matrix codes the crossed factors of each term by
# their contrasts and the nesting factors by indicators. The columns are
# picked from model.matrix by name: contrast columns are named C1, C2, ...
# and levels L1, L2, ..., so a column of the term b:a is "bLi:aCj".
suppressMessages(library(survival))
out <- "tests/data/design"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

num <- function(v) ifelse(is.na(v), ".", sprintf("%.17g", v))

colon2 <- colon[colon$etype == 2, ]
sets <- list(
  lung = data.frame(time = lung$time, status = lung$status, sex = lung$sex, ph_ecog = lung$ph.ecog,
                    age = lung$age),
  veteran = data.frame(time = veteran$time, status = veteran$status, trt = veteran$trt,
                       celltype = as.character(veteran$celltype), karno = veteran$karno, age = veteran$age,
                       stringsAsFactors = FALSE),
  colon = data.frame(time = colon2$time, status = colon2$status, rx = as.character(colon2$rx), sex = colon2$sex,
                     differ = colon2$differ, age = colon2$age, stringsAsFactors = FALSE))
for (set in names(sets)) {
  d <- sets[[set]]
  write.csv(data.frame(lapply(d, function(v) if (is.character(v)) v else num(v)), check.names = FALSE),
            file.path(out, paste0("design_", set, ".csv")), row.names = FALSE, quote = FALSE)
}

# The n x (n - 1) contrast matrix of a coding with the reference r (1-based).
contrast <- function(coding, n, r) {
  m <- n - 1
  M <- switch(coding,
              REF = contr.treatment(n, base = r),
              EFFECT = { stopifnot(r == n); contr.sum(n) },
              ORDINAL = outer(seq_len(n) - 1, seq_len(m), ">=") * 1)
  M <- matrix(as.numeric(M), n, m)
  colnames(M) <- paste0("C", seq_len(m))
  M
}

# A case: the data set, CLASS variables with coding and reference ("first"
# or "last"; GLM for all of them makes the design less than full rank),
# continuous variables, the R formula, and the effects in design order, each
# as continuous, crossed and nesting components.
eff <- function(cont = character(0), crossed = character(0), nested = character(0))
  list(cont = cont, crossed = crossed, nested = nested)
cases <- list(
  lung_ref = list(set = "lung", class = c(sex = "REF", ph_ecog = "REF"), ref = c(sex = "last", ph_ecog = "last"),
                  cont = "age", formula = ~ sex * ph_ecog + age + age:sex,
                  effects = list(eff(crossed = "sex"), eff(crossed = "ph_ecog"), eff(crossed = c("sex", "ph_ecog")),
                                 eff(cont = "age"), eff(cont = "age", crossed = "sex"))),
  lung_effect = list(set = "lung", class = c(sex = "EFFECT", ph_ecog = "EFFECT"), ref = c(sex = "last", ph_ecog = "last"),
                     cont = "age", formula = ~ sex * ph_ecog + age + age:ph_ecog,
                     effects = list(eff(crossed = "ph_ecog"), eff(crossed = "sex"), eff(crossed = c("ph_ecog", "sex")),
                                    eff(cont = "age", crossed = "ph_ecog"), eff(cont = "age"))),
  lung_glm = list(set = "lung", class = c(sex = "GLM", ph_ecog = "GLM"), ref = c(sex = "last", ph_ecog = "last"),
                  cont = "age", formula = ~ sex * ph_ecog + age + age:sex,
                  effects = list(eff(crossed = "sex"), eff(crossed = "ph_ecog"), eff(crossed = c("sex", "ph_ecog")),
                                 eff(cont = "age"), eff(cont = "age", crossed = "sex"))),
  lung_ordinal = list(set = "lung", class = c(sex = "REF", ph_ecog = "ORDINAL"), ref = c(sex = "first", ph_ecog = "last"),
                      cont = "age", formula = ~ ph_ecog * sex,
                      effects = list(eff(crossed = "ph_ecog"), eff(crossed = "sex"), eff(crossed = c("ph_ecog", "sex")))),
  veteran_ab = list(set = "veteran", class = c(trt = "EFFECT", celltype = "REF"), ref = c(trt = "last", celltype = "first"),
                    cont = c("karno", "age"), formula = ~ trt * celltype + karno + age + karno:age + karno:celltype,
                    effects = list(eff(crossed = "trt"), eff(crossed = "celltype"), eff(crossed = c("trt", "celltype")),
                                   eff(cont = "karno"), eff(cont = "age"), eff(cont = c("karno", "age")),
                                   eff(cont = "karno", crossed = "celltype"))),
  veteran_ba = list(set = "veteran", class = c(trt = "EFFECT", celltype = "REF"), ref = c(trt = "last", celltype = "first"),
                    cont = c("karno", "age"), formula = ~ celltype * trt + karno + age + karno:age + karno:celltype,
                    effects = list(eff(crossed = "celltype"), eff(crossed = "trt"), eff(crossed = c("celltype", "trt")),
                                   eff(cont = "karno"), eff(cont = "age"), eff(cont = c("age", "karno")),
                                   eff(cont = "karno", crossed = "celltype"))),
  veteran_glm = list(set = "veteran", class = c(trt = "GLM", celltype = "GLM"), ref = c(trt = "last", celltype = "last"),
                     cont = "karno", formula = ~ celltype * trt + karno:celltype,
                     effects = list(eff(crossed = "celltype"), eff(crossed = "trt"), eff(crossed = c("celltype", "trt")),
                                    eff(cont = "karno", crossed = "celltype"))),
  lung_glm_ba = list(set = "lung", class = c(sex = "GLM", ph_ecog = "GLM"), ref = c(sex = "last", ph_ecog = "last"),
                     cont = character(0), formula = ~ ph_ecog * sex,
                     effects = list(eff(crossed = "ph_ecog"), eff(crossed = "sex"), eff(crossed = c("ph_ecog", "sex")))),
  colon_ab = list(set = "colon", class = c(rx = "EFFECT", differ = "REF"), ref = c(rx = "last", differ = "first"),
                  cont = "age", formula = ~ rx * differ + age + age:differ,
                  effects = list(eff(crossed = "rx"), eff(crossed = "differ"), eff(crossed = c("rx", "differ")),
                                 eff(cont = "age", crossed = "differ"))),
  colon_ba = list(set = "colon", class = c(rx = "EFFECT", differ = "REF"), ref = c(rx = "last", differ = "first"),
                  cont = "age", formula = ~ differ * rx + age + age:differ,
                  effects = list(eff(crossed = "differ"), eff(crossed = "rx"), eff(crossed = c("differ", "rx")),
                                 eff(cont = "age", crossed = "differ"))),
  colon_nested = list(set = "colon", class = c(sex = "REF", rx = "REF"), ref = c(sex = "last", rx = "last"),
                      cont = "age", formula = ~ sex / rx + age,
                      effects = list(eff(crossed = "sex"), eff(crossed = "rx", nested = "sex"), eff(cont = "age"))),
  colon_nested2 = list(set = "colon", class = c(rx = "EFFECT", sex = "REF", differ = "REF"),
                       ref = c(rx = "last", sex = "first", differ = "first"),
                       cont = "age", formula = ~ rx * sex + rx:sex:differ + age + age:sex,
                       effects = list(eff(crossed = "rx"), eff(crossed = "sex"), eff(crossed = c("rx", "sex")),
                                      eff(crossed = "differ", nested = c("rx", "sex")),
                                      eff(cont = "age", crossed = "sex"))),
  colon_nested_glm = list(set = "colon", class = c(sex = "GLM", rx = "GLM", differ = "GLM"),
                          ref = c(sex = "last", rx = "last", differ = "last"),
                          cont = "age", formula = ~ sex / rx + sex:rx:differ,
                          effects = list(eff(crossed = "sex"), eff(crossed = "rx", nested = "sex"),
                                         eff(crossed = "differ", nested = c("sex", "rx")))))

# Columns of one effect in design order as model.matrix names them, given
# the variable order of the matching term of the formula.
effect_columns <- function(e, term_vars, nlev, glm, observed) {
  tag <- function(v, k, indicator) paste0(v, if (indicator) "L" else "C", k)
  classes <- c(e$nested, e$crossed)
  if (length(classes) == 0) return(paste(term_vars, collapse = ":"))
  if (glm) {
    # One column per observed combination, nesting levels first.
    combos <- unique(observed[, c(e$nested, e$crossed), drop = FALSE])
    combos <- combos[do.call(order, unname(as.list(combos))), , drop = FALSE]
    ks <- combos
  } else {
    counts <- c(nlev[e$nested], nlev[e$crossed] - 1)
    grid <- expand.grid(rev(lapply(counts, seq_len)))       # the last varies fastest
    ks <- grid[, rev(seq_along(counts)), drop = FALSE]
    names(ks) <- classes
  }
  apply(ks, 1, function(k) {
    parts <- sapply(term_vars, function(v) {
      if (!(v %in% classes)) return(v)
      tag(v, k[[v]], glm || v %in% e$nested)
    })
    paste(parts, collapse = ":")
  })
}

meta <- NULL
for (name in names(cases)) {
  cs <- cases[[name]]
  d <- sets[[cs$set]]
  vars <- c(names(cs$class), cs$cont)
  d <- d[complete.cases(d[, vars]), vars, drop = FALSE]
  glm <- all(cs$class == "GLM")
  nlev <- integer(0)
  index <- list()
  for (v in names(cs$class)) {
    lev <- sort(unique(d[[v]]), method = "radix")            # byte order of the formatted values
    n <- length(lev)
    nlev[v] <- n
    index[[v]] <- match(d[[v]], lev) - 1
    r <- if (cs$ref[[v]] == "first") 1 else n
    f <- factor(d[[v]], levels = lev, labels = paste0("L", seq_len(n)))
    if (glm) {
      I <- diag(n)
      colnames(I) <- paste0("L", seq_len(n))
      contrasts(f, n) <- I
    } else {
      contrasts(f) <- contrast(cs$class[[v]], n, r)
    }
    d[[v]] <- f
    meta <- rbind(meta, data.frame(case = name, variable = v, levels = n, reference = r - 1, coding = cs$class[[v]]))
  }
  X <- model.matrix(cs$formula, d)
  labels <- attr(terms(cs$formula), "term.labels")
  observed <- as.data.frame(lapply(index, function(i) i + 1))
  cols <- unlist(lapply(cs$effects, function(e) {
    comps <- c(e$cont, e$nested, e$crossed)
    label <- Filter(function(l) setequal(strsplit(l, ":")[[1]], comps), labels)
    stopifnot(length(label) == 1)
    effect_columns(e, strsplit(label, ":")[[1]], nlev, glm, observed)
  }))
  missing <- setdiff(cols, colnames(X))
  if (length(missing) > 0) stop(name, ": no model.matrix column ", paste(missing, collapse = ", "))
  expected <- X[, cols, drop = FALSE]
  rows <- data.frame(lapply(index, as.integer), check.names = FALSE)
  names(rows) <- paste0("l_", names(index))
  for (v in cs$cont) rows[[paste0("x_", v)]] <- num(d[[v]])
  for (j in seq_along(cols)) rows[[paste0("c", j - 1)]] <- num(expected[, j])
  write.csv(rows, file.path(out, paste0("rows_", name, ".csv")), row.names = FALSE, quote = FALSE)
}
write.csv(meta, file.path(out, "cases.csv"), row.names = FALSE, quote = FALSE)
