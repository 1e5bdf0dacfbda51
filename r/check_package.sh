#!/bin/sh
# The R package as a user gets it, in a temporary folder: built from a copy of r/korven (whose
# configure takes KORVEN's sources from the repository), installed into a temporary library,
# its testthat tests run against korven-classify, and R CMD check on the built package, which
# must give no ERROR and no WARNING.
# Usage: check_package.sh SOURCE_DIR KORVEN_CLASSIFY
set -u
source_dir=$1
export KORVEN_CLASSIFY=$2
export KORVEN_SOURCE_DIR=$source_dir
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp -R "$source_dir/r/korven" korven
rm -rf korven/src/core korven/src/*.o korven/src/*.so
(cd korven && ./configure) || exit 1
R CMD build --no-manual korven > build.log 2>&1 || { cat build.log; exit 1; }
mkdir library
R CMD INSTALL -l library korven_*.tar.gz > install.log 2>&1 || { cat install.log; exit 1; }
(cd korven/tests && R_LIBS=$work/library Rscript -e \
  'library(testthat); library(korven); test_dir("testthat", stop_on_failure = TRUE)') || exit 1
# The tests ran above; the check looks at everything else.
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --no-tests korven_*.tar.gz > check.log 2>&1
status=$?
if [ $status -ne 0 ] || grep -q -E "^\* .*(WARNING|ERROR)$" check.log; then
  cat check.log
  exit 1
fi
grep -E "^Status" check.log
