# Design rows of real data (lung, veteran and colon of the survival package)
# from R's model.matrix, written to tests/data/design/. Run from the
# repository root:
#   Rscript tests/reference/design/model_matrix.R
#
# Files:
#   design_<set>.csv   the columns used, every observation ("." for a missing
#                      value); colon keeps the death records (etype 2)
#   rows_<case>.csv    one line per complete observation of the case: its
#                      1-based number in design_<set>.csv (obs), the 0-based
#                      level index of every CLASS variable (l_<name>,
#                      levels in byte order of their formatted values), the
#                      continuous values (x_<name>), then the expected design
#                      row c0, c1, ... in the design's own column order
#   cases.csv          per case and CLASS variable: level count, 0-based
#                      reference level and coding
#
# A constructed effect of the design is a matrix variable of the data frame
# (P: the columns of a degree-2 polynomial of age; S: a cubic B-spline of
# age); crossed with CLASS variables its columns vary slowest.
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
suppressMessages(library(splines))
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

source("tests/reference/design/boundary_knots.R")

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
eff <- function(cont = character(0), crossed = character(0), nested = character(0), constructed = character(0))
  list(cont = cont, crossed = crossed, nested = nested, constructed = constructed)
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
  # A constructed effect of two columns (a degree-2 polynomial of age, the
  # matrix P = (age, age^2)) alone and crossed with CLASS variables.
  lung_poly = list(set = "lung", class = c(sex = "REF", ph_ecog = "REF"), ref = c(sex = "last", ph_ecog = "last"),
                   cont = "age", constructed = list(P = function(d) cbind(d$age, d$age^2)),
                   formula = ~ ph_ecog + sex + P + P:ph_ecog + P:sex,
                   effects = list(eff(crossed = "ph_ecog"), eff(constructed = "P"),
                                  eff(constructed = "P", crossed = "ph_ecog"), eff(constructed = "P", crossed = "sex"))),
  # A cubic B-spline of age on the knot list 50, 60, 70 (7 columns), alone
  # and crossed with sex: the knot placement repeats the boundary knots, the
  # data's extremes moved out by the smallest step that changes them, so the
  # basis is that of bs(intercept = TRUE) with those boundary knots.
  lung_spline = list(set = "lung", class = c(sex = "REF"), ref = c(sex = "last"), cont = "age",
                     constructed = list(S = function(d) {
                       bs(d$age, knots = c(50, 60, 70), degree = 3, intercept = TRUE,
                          Boundary.knots = c(offset_below(min(d$age)), offset_above(max(d$age))))
                     }),
                     formula = ~ sex + S + S:sex,
                     effects = list(eff(crossed = "sex"), eff(constructed = "S"), eff(constructed = "S", crossed = "sex"))),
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
effect_columns <- function(e, term_vars, nlev, glm, observed, widths) {
  tag <- function(v, k, indicator) paste0(v, if (indicator) "L" else "C", k)
  classes <- c(e$nested, e$crossed)
  if (length(classes) == 0 && length(e$constructed) == 0) return(paste(term_vars, collapse = ":"))
  if (glm) {
    # One column per observed combination, nesting levels first.
    combos <- unique(observed[, c(e$nested, e$crossed), drop = FALSE])
    combos <- combos[do.call(order, unname(as.list(combos))), , drop = FALSE]
    ks <- combos
  } else {
    # Constructed components slowest, then the nesting and crossed ones.
    counts <- c(widths[e$constructed], nlev[e$nested], nlev[e$crossed] - 1)
    grid <- expand.grid(rev(lapply(counts, seq_len)))       # the last varies fastest
    ks <- grid[, rev(seq_along(counts)), drop = FALSE]
    names(ks) <- c(e$constructed, classes)
  }
  apply(ks, 1, function(k) {
    parts <- sapply(term_vars, function(v) {
      if (v %in% e$constructed) return(paste0(v, k[[v]]))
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
  obs <- which(complete.cases(d[, vars]))
  d <- d[obs, vars, drop = FALSE]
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
  widths <- integer(0)
  for (v in names(cs$constructed)) {
    d[[v]] <- cs$constructed[[v]](d)
    widths[v] <- ncol(d[[v]])
  }
  X <- model.matrix(cs$formula, d)
  labels <- attr(terms(cs$formula), "term.labels")
  observed <- as.data.frame(lapply(index, function(i) i + 1))
  cols <- unlist(lapply(cs$effects, function(e) {
    comps <- c(e$cont, e$constructed, e$nested, e$crossed)
    label <- Filter(function(l) setequal(strsplit(l, ":")[[1]], comps), labels)
    stopifnot(length(label) == 1)
    effect_columns(e, strsplit(label, ":")[[1]], nlev, glm, observed, widths)
  }))
  missing <- setdiff(cols, colnames(X))
  if (length(missing) > 0) stop(name, ": no model.matrix column ", paste(missing, collapse = ", "))
  expected <- X[, cols, drop = FALSE]
  rows <- data.frame(lapply(index, as.integer), check.names = FALSE)
  names(rows) <- paste0("l_", names(index))
  rows <- cbind(obs = obs, rows)
  for (v in cs$cont) rows[[paste0("x_", v)]] <- num(d[[v]])
  for (j in seq_along(cols)) rows[[paste0("c", j - 1)]] <- num(expected[, j])
  write.csv(rows, file.path(out, paste0("rows_", name, ".csv")), row.names = FALSE, quote = FALSE)
}
write.csv(meta, file.path(out, "cases.csv"), row.names = FALSE, quote = FALSE)
