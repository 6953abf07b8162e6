#!/bin/bash
# TAVRO's estimates of the cases of observation_statistics.R, from OUTEST= at
# GCONV=1e-16, into tests/data/output/betas.csv (the R script pins its fits
# there). Run from the repository root after building:
#   bash tests/reference/output/tavro_betas.sh
# case|data|statements|model
T=${TAVRO:-build/bin/tavro}
D=$PWD
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W"
for f in datapass/lung.csv datapass/veteran.csv likelihood/ovarian.csv likelihood/heart.csv inference/bladder2.csv; do cp "$D/tests/data/$f" .; done
case $T in /*) ;; *) T=$D/$T;; esac
echo "case,beta1,beta2,beta3,beta4,beta5" > "$D/tests/data/output/betas.csv"
while IFS='|' read -r name data stmts model; do
  for ties in breslow efron; do
    [ "$name" = veteran ] && [ $ties = breslow ] && continue
    [ "$name" = ovarian ] && [ $ties = efron ] && continue
    printf 'proc tavro data=%s outest=e_%s; %s %s / ties=%s gconv=1e-16; run;\n' "$data" "$name" "$stmts" "$model" "$ties" > b.tav
    $T b.tav > /dev/null 2> b.err || { echo FAIL $name; cat b.err; }
    python3 - "$name" "$ties" "e_$name.csv" >> "$D/tests/data/output/betas.csv" <<'PY'
import csv,sys
name,ties,f=sys.argv[1:]
r=list(csv.DictReader(open(f)))[0]
keys=list(r.keys())
vals=[r[k] for k in keys[keys.index('_NAME_')+1:keys.index('_LNLIKE_')]]
vals += ['']*(5-len(vals))
print(f"{name}_{ties},"+",".join(vals))
PY
  done
done <<'CASES'
lung|lung||model time*status(1) = age sex ph_ecog ph_karno
lungstrata|lung|strata sex;|model time*status(1) = age ph_ecog
bladder|bladder2|strata enum;|model (start, stop)*event(0) = rx number size
heart|heart||model (start, time)*status(0) = age year surgery transplant
veteran|veteran|class celltype(ref='squamous'); strata prior;|model time*status(0) = karno age celltype
ovarian|ovarian|strata rx;|model time*status(0) = age ecog_ps
CASES
