# Writes examples/mgus2.csv, the monoclonal gammopathy data of R's survival
# package with one outcome per subject: etime the months to progression or
# to the last contact, event 1 progression to a plasma-cell malignancy, 2
# death before progression, 0 censored; and examples/mgus2_sets.csv, three
# covariate settings of the cumulative incidence curves (BASELINE
# COVARIATES=). Run from the repository root:
#   Rscript examples/mgus2.R
suppressMessages(library(survival))
m <- mgus2
write.csv(data.frame(id = m$id, age = m$age, sex = as.character(m$sex), hgb = m$hgb, creat = m$creat,
                     mspike = m$mspike, etime = ifelse(m$pstat == 0, m$futime, m$ptime),
                     event = ifelse(m$pstat == 0, 2 * m$death, 1)),
          "examples/mgus2.csv", row.names = FALSE, quote = FALSE, na = "")
write.csv(data.frame(setting = c("F60", "M60", "M80"), age = c(60, 60, 80), sex = c("F", "M", "M"), mspike = 1.2),
          "examples/mgus2_sets.csv", row.names = FALSE, quote = FALSE)
