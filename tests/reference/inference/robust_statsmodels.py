# A second reference for the robust sandwich covariance under TIES=BRESLOW:
# statsmodels' PHReg, its estimates, Hessian and score residuals; the
# residuals are summed by group and their cross products put between two
# inverse Hessians, as PHReg.robust_covariance does, except that PHReg
# gives a row censored before the first event time the residual 0/0 (NaN),
# taken here as the 0 it is. Right-censored data only: PHReg's score
# residuals of rows with entry times keep the terms of the event times
# before the entry.
# Run from the repository root, after robust.R has written the data:
#   /usr/bin/python3 tests/reference/inference/robust_statsmodels.py
#
# Cases (data from tests/data/inference/):
#   rats        rx male, groups litter
#   rats_obs    rx male, one group per row
#   colon       rx_lev rx_lev5fu sex age obstruct nodes, strata etype,
#               groups id (rows with nodes missing left out)
# Output: tests/data/inference/robust_statsmodels.csv, rows key,value with key
# <case>_breslow:<name>, name coef<k> or rse<k> (robust standard error).
import csv

import numpy as np
from statsmodels.duration.hazard_regression import PHReg

DIR = "tests/data/inference"


def read(name):
    with open(f"{DIR}/{name}") as f:
        rows = list(csv.DictReader(f))
    return {k: np.array([float(r[k]) if r[k] != "" else np.nan for r in rows]) for k in rows[0]}


rows = []


def save(name, model, groups):
    b = model.fit().params
    r = np.nan_to_num(model.score_residuals(b), nan=0.0)
    u = np.array([r[groups == g].sum(axis=0) for g in np.unique(groups)])
    h = np.linalg.inv(model.hessian(b))
    rse = np.sqrt(np.diag(h @ (u.T @ u) @ h))
    for k, v in enumerate(b):
        rows.append((f"{name}_breslow:coef{k}", v))
    for k, v in enumerate(rse):
        rows.append((f"{name}_breslow:rse{k}", v))


rt = read("rats.csv")
x = np.column_stack([rt["rx"], rt["male"]])
save("rats", PHReg(rt["time"], x, status=rt["status"], ties="breslow"), rt["litter"])
save("rats_obs", PHReg(rt["time"], x, status=rt["status"], ties="breslow"), np.arange(len(rt["time"])))
co = read("colon.csv")
keep = ~np.isnan(co["nodes"])
co = {k: v[keep] for k, v in co.items()}
x = np.column_stack([co[k] for k in ("rx_lev", "rx_lev5fu", "sex", "age", "obstruct", "nodes")])
save("colon", PHReg(co["time"], x, status=co["status"], strata=co["etype"], ties="breslow"), co["id"])

with open(f"{DIR}/robust_statsmodels.csv", "w", newline="") as f:
    w = csv.writer(f, lineterminator="\n")
    w.writerow(["key", "value"])
    for k, v in rows:
        w.writerow([k, f"{v:.17g}"])
