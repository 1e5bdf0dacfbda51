\name{whole_percentages}
\alias{whole_percentages}
\title{Fractions apportioned to whole percentages}
\description{
The whole percentages, summing to exactly 100, that the program's rules classify with
\code{round = TRUE}: each value's share of the sum times 100 keeps its whole part and the
points still missing go to the largest remainders (ties favour sand, then silt, then
clay). Rounding each value on its own would turn 86.7, 11.7, 1.6 into 87 + 12 + 2 = 101.
}
\usage{
whole_percentages(sand, silt, clay, units = "percent", tolerance = 0,
                  silt_by_difference = FALSE, threads = 0L)
}
\arguments{
  \item{sand, silt, clay, units, tolerance, silt_by_difference, threads}{as for
    \code{\link{texture_class}}.}
}
\value{A data frame of integer columns \code{sand}, \code{silt} and \code{clay}; a row of
\code{NA} where a value is missing or the sum is outside the tolerance.}
\examples{
whole_percentages(86.7, 11.7, 1.6)
whole_percentages(c(401, 500), c(399, 300), c(200, 190), units = "g/kg", tolerance = 1)
}
