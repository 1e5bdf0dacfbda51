\name{class_names}
\alias{class_names}
\alias{group_names}
\title{The names of the codes}
\description{
The name of every code that \code{\link{texture_code}} can give for a system, and of the
codes of the textural groups; the names \code{korven-map} writes in its maps.
}
\usage{
class_names(system = "korven", tolerance = 0, system_file = NULL)
group_names(tolerance = 0)
}
\arguments{
  \item{system}{a system as \code{\link{texture_class}} takes it.}
  \item{system_file}{a triangle file, as \code{\link{texture_class}} takes it.}
  \item{tolerance}{the tolerance, which the name of code 254 gives.}
}
\value{A character vector named by the codes.}
\examples{
class_names("usda")
group_names()
}
