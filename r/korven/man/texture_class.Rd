\name{texture_class}
\alias{texture_class}
\alias{texture_code}
\title{Soil texture classes of sand, silt and clay}
\description{
The textural class of every sample, by the KORVEN program's own rule chain or by a
standard texture triangle, exactly as the command \code{korven-classify} gives it.
}
\usage{
texture_class(sand, silt, clay, system = "korven", units = "percent",
              tolerance = 0, silt_by_difference = FALSE, round = FALSE,
              input_limits = "2,50,2000", system_file = NULL,
              threads = 0L)
texture_code(sand, silt, clay, system = "korven", units = "percent",
             tolerance = 0, silt_by_difference = FALSE, round = FALSE,
             input_limits = "2,50,2000", system_file = NULL,
             threads = 0L)
}
\arguments{
  \item{sand, silt, clay}{numeric vectors, recycled to the longest as R's arithmetic
    recycles them. \code{silt} may be \code{NULL} with \code{silt_by_difference}.}
  \item{system}{\code{"korven"} (the program's own rules), \code{"sibcs"} (the 13 classes
    of the Brazilian triangle), \code{"usda"} (the 12 USDA classes), or a national triangle:
    \code{"hypres"} (European), \code{"uk"} (England and Wales), \code{"ka5"} (German
    Bodenarten), \code{"geppa"} (French), \code{"isss"} (international), \code{"canada"} or
    \code{"australia"}. The standard systems classify the exact values, decimals included.}
  \item{units}{\code{"percent"}, \code{"g/kg"} or \code{"fraction"}.}
  \item{tolerance}{percentage points, a number or a text such as \code{"0,5"}: sums
    within 100 plus or minus it are scaled to 100 first. It implies \code{round}.}
  \item{silt_by_difference}{silt is the whole less sand and clay.}
  \item{round}{the program's rules apportion decimals to whole percentages that sum to 100
    (largest remainder; ties favour sand, then silt, then clay). Without it, and without
    another unit, a tolerance or silt by difference, they read whole numbers as the
    program's dialog does, negative ones included.}
  \item{input_limits}{the particle-size limits in micrometres (clay/silt, silt/sand,
    sand/gravel) the values were measured at, as \code{"2,50,2000"} or three numbers; a
    standard system whose limits differ converts the values to its own by log-linear
    interpolation of the particle-size curve, as \code{korven-classify --input-limits} does.}
  \item{system_file}{a triangle of one's own: a JSON file as
    \code{korven-classify --system-file} reads it, checked for gaps and overlaps first.}
  \item{threads}{threads for long vectors; 0 uses every CPU.}
}
\details{
A value is read as the shortest decimal that reads back as it: \code{40.4} is 40.4, so
\code{40.4 + 40.3 + 19.3} sums to exactly 100. A value outside 0 to the whole of its unit
(100 \%, 1000 g/kg, 1) is an error, and so is a decimal that the program's rules would
read only with \code{round}; the message names the value and its element.
}
\value{
\code{texture_class}: a factor whose levels are the system's class names, \code{NA} where
the sample has no class. \code{texture_code}: the reason as an integer code, the one
\code{korven-map} writes: the class's place among the levels, 0 for a sample no rule of the
program's chain classifies, 254 for a sum outside 100 plus or minus the tolerance, 255 for
a missing value (\code{NA}). \code{\link{class_names}} names every code.
}
\examples{
texture_class(c(40, 10, 20), c(40, 80, 30), c(20, 10, 50))
texture_class(40.4, 40.3, 19.3, system = "usda")
texture_code(c(40, 50, NA), c(40, 50, 40), c(20, 50, 20), system = "usda")
texture_class(402, 398, 200, units = "g/kg")
texture_class(40, 40, 20, system = "ka5")
samples <- data.frame(areia = c(40, 20), silte = c(40, 30), argila = c(20, 50))
transform(samples, classe = texture_class(areia, silte, argila))
}
