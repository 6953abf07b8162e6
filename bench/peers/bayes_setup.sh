#!/bin/sh
# Sets up the peers of the Bayesian Cox benchmarks (bench/peers/bayes_stan.R
# and bench/peers/bayes_jags.R), from Debian packages only:
#     sh bench/peers/bayes_setup.sh
# installs, when missing (as root), r-base-core, r-cran-rstan, r-cran-bh,
# libboost-dev, jags, r-cran-rjags, r-cran-coda and r-cran-data.table.
#
# Debian's r-cran-bh is an empty shell (the Boost headers come with
# libboost-dev), so system.file("include", package = "BH"), where rstan
# looks for Boost when it compiles a model, finds nothing. The script makes
# a copy of the BH package, in an R library of its own, whose include/boost
# is a link to the system's /usr/include/boost; the Stan peer puts that
# library first on its library path. The library is
# $TAVRO_R_LIB, by default $HOME/.cache/tavro-bench/Rlib; the script prints
# it. Running it again is harmless.
set -eu
packages="r-base-core r-cran-rstan r-cran-bh libboost-dev jags r-cran-rjags r-cran-coda r-cran-data.table"
missing=""
for p in $packages; do
    dpkg -s "$p" > /dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
fi

lib=${TAVRO_R_LIB:-$HOME/.cache/tavro-bench/Rlib}
bh=$(Rscript -e 'cat(find.package("BH", lib.loc = .Library.site))')
[ -d /usr/include/boost ] || { echo "bayes_setup: no /usr/include/boost (libboost-dev)" >&2; exit 1; }
mkdir -p "$lib"
rm -rf "$lib/BH"
cp -r "$bh" "$lib/BH"
mkdir -p "$lib/BH/include"
ln -s /usr/include/boost "$lib/BH/include/boost"
R_LIBS_USER=$lib Rscript -e 'stopifnot(file.exists(file.path(system.file("include", package = "BH"), "boost", "version.hpp")))'
echo "$lib"
