# Design set-up of whole steps on real data (lung, veteran and colon of the
# survival package): the observed level combinations of every CLASS effect
# (the level tables of GLM coding) and the design columns of reference
# coding. Run from the repository root:
#   Rscript tests/reference/design/design.R
#
# Files in tests/data/design/:
#   <set>.csv          the columns the steps use ("." for a missing value)
#   level_tables.csv   case, effect, row (1-based), the levels of the row
#                      ("|" between the components: crossed first, then
#                      nesting), in the row order of the level table: by the
#                      nesting levels first, then the crossed ones, each in
#                      level order
#   columns.csv        case, effect, column count, and for the reference
#                      coding the column names of model.matrix
#   clusters.csv       the clusters (levels) of a random effect among the
#                      complete observations of a step
#
# An observation counts when the response, every CLASS variable and every
# continuous variable of the step is present (complete cases). Levels are in
# the order of FORMATTED: numbers numerically, texts byte-wise; the reference
# level is the last. Reference coding is contr.treatment with the base at the
# last level; the model has no intercept but, as in model.matrix with an
# intercept, every effect keeps one column fewer than its levels, so the
# counts are those of model.matrix without its intercept column.
suppressMessages(library(survival))
out <- "tests/data/design"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

num <- function(v) ifelse(is.na(v), ".", sprintf("%.17g", v))

data <- list(
  lung = data.frame(time = lung$time, status = lung$status, inst = lung$inst, sex = lung$sex,
                    ph_ecog = lung$ph.ecog, age = lung$age),
  veteran = data.frame(time = veteran$time, status = veteran$status, celltype = as.character(veteran$celltype),
                       prior = veteran$prior, karno = veteran$karno, stringsAsFactors = FALSE),
  colon = data.frame(time = colon$time, status = colon$status, rx = as.character(colon$rx),
                     differ = colon$differ, extent = colon$extent, nodes = colon$nodes,
                     stringsAsFactors = FALSE))
for (set in names(data)) {
  d <- data[[set]]
  write.csv(data.frame(lapply(d, function(v) if (is.character(v)) v else num(v)), check.names = FALSE),
            file.path(out, paste0(set, ".csv")), row.names = FALSE, quote = FALSE)
}

# Each case: the data set, its CLASS variables, the continuous ones and the
# effects (lists of crossed and nesting variables). The models keep every
# main effect of an interaction, so that model.matrix drops a level of each
# crossed factor as the full-rank coding does.
eff <- function(name, crossed, nesting = character(0)) list(name = name, crossed = crossed, nesting = nesting)
cases <- list(
  lung = list(set = "lung", class = c("sex", "ph_ecog"), cont = "age",
              effects = list(eff("age", character(0)), eff("sex", "sex"), eff("ph_ecog", "ph_ecog"),
                             eff("sex*ph_ecog", c("sex", "ph_ecog")))),
  veteran = list(set = "veteran", class = c("celltype", "prior"), cont = "karno",
                 effects = list(eff("karno", character(0)), eff("celltype", "celltype"),
                                eff("prior(celltype)", "prior", "celltype"))),
  colon = list(set = "colon", class = c("rx", "differ", "extent"), cont = "nodes",
               effects = list(eff("rx", "rx"), eff("differ", "differ"), eff("extent", "extent"),
                              eff("differ*extent", c("differ", "extent")), eff("nodes", character(0)),
                              eff("rx*extent", c("rx", "extent")))))

level_order <- function(v) sort(unique(v), method = "radix")

tables <- NULL
columns <- NULL
for (case in names(cases)) {
  k <- cases[[case]]
  d <- data[[k$set]]
  d <- d[complete.cases(d[, c("time", "status", k$class, k$cont)]), ]
  # GLM: one row per observed combination.
  for (e in k$effects) {
    comps <- c(e$nesting, e$crossed)
    if (length(comps) == 0) {
      columns <- rbind(columns, data.frame(case = case, coding = "glm", effect = e$name, columns = 1, names = ""))
      next
    }
    idx <- lapply(comps, function(v) match(d[[v]], level_order(d[[v]])))
    combos <- unique(do.call(cbind, idx))
    combos <- combos[do.call(order, as.data.frame(combos)), , drop = FALSE]
    nn <- length(e$nesting)
    for (r in seq_len(nrow(combos))) {
      texts <- mapply(function(v, i) as.character(level_order(d[[v]])[i]), comps, combos[r, ])
      row <- c(texts[seq_along(texts) > nn], texts[seq_len(nn)])  # crossed first, then nesting
      tables <- rbind(tables, data.frame(case = case, effect = e$name, row = r, levels = paste(row, collapse = "|")))
    }
    columns <- rbind(columns, data.frame(case = case, coding = "glm", effect = e$name, columns = nrow(combos), names = ""))
  }
  # Reference coding: model.matrix with contr.treatment at the last level.
  f <- d
  for (v in k$class) {
    f[[v]] <- factor(f[[v]], levels = level_order(f[[v]]))
    contrasts(f[[v]]) <- contr.treatment(nlevels(f[[v]]), base = nlevels(f[[v]]))
    colnames(contrasts(f[[v]])) <- head(levels(f[[v]]), -1)
  }
  terms <- sapply(k$effects, function(e) {
    if (length(e$nesting) > 0) paste0(e$crossed, " %in% ", e$nesting) else if (length(e$crossed) == 0) e$name
    else paste(e$crossed, collapse = ":")
  })
  mm <- model.matrix(terms(as.formula(paste("~", paste(terms, collapse = " + "))), keep.order = TRUE), f)
  assign <- attr(mm, "assign")
  for (t in seq_along(k$effects)) {
    cols <- colnames(mm)[assign == t]
    columns <- rbind(columns, data.frame(case = case, coding = "ref", effect = k$effects[[t]]$name,
                                         columns = length(cols), names = paste(cols, collapse = " ")))
  }
}
write.csv(tables, file.path(out, "level_tables.csv"), row.names = FALSE, quote = FALSE)
write.csv(columns, file.path(out, "columns.csv"), row.names = FALSE, quote = FALSE)

# RANDOM inst with CLASS inst sex and the model age sex on lung.
l <- data$lung
l <- l[complete.cases(l[, c("time", "status", "inst", "sex", "age")]), ]
write.csv(data.frame(case = "lung_inst", clusters = length(unique(l$inst))), file.path(out, "clusters.csv"),
          row.names = FALSE, quote = FALSE)
