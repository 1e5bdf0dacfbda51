\name{grupamento}
\alias{grupamento}
\title{SiBCS textural groups}
\description{
The SiBCS textural group (grupamento de classes de textura) of every sample: arenosa,
media, argilosa, muito argilosa or siltosa, by the published limits on clay and sand,
from the exact values, as \code{korven-classify --grupamento} gives it.
}
\usage{
grupamento(sand, silt, clay, units = "percent", tolerance = 0,
           silt_by_difference = FALSE, threads = 0L)
}
\arguments{
  \item{sand, silt, clay, units, tolerance, silt_by_difference, threads}{as for
    \code{\link{texture_class}}.}
}
\value{A factor of the five groups, \code{NA} for a missing value or a sum outside the
tolerance.}
\examples{
grupamento(c(80, 40, 10), c(10, 40, 30), c(10, 20, 60))
}
