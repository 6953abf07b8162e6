# Writes examples/veteran.csv, the Veterans' Administration lung cancer trial
# of R's survival package. Run from the repository root:
#   Rscript examples/veteran.R
suppressMessages(library(survival))
v <- veteran
write.csv(data.frame(trt = v$trt, celltype = as.character(v$celltype), time = v$time, status = v$status,
                     karno = v$karno, diagtime = v$diagtime, age = v$age, prior = v$prior),
          "examples/veteran.csv", row.names = FALSE, quote = FALSE)

# examples/veteran_sets.csv: the covariate settings of examples/veteran_curves.tav,
# a Karnofsky score of 60 for each cell type.
write.csv(data.frame(karno = 60, celltype = c("adeno", "large", "smallcell", "squamous")),
          "examples/veteran_sets.csv", row.names = FALSE, quote = FALSE)
