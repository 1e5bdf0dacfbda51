\name{korven-package}
\alias{korven-package}
\alias{korven}
\docType{package}
\title{Soil texture classes by the KORVEN rules and standard triangles}
\description{
KORVEN's soil texture classifiers over R vectors, with the answers of the command
\code{korven-classify}: \code{\link{texture_class}} and \code{\link{texture_code}},
\code{\link{grupamento}}, \code{\link{whole_percentages}} and \code{\link{class_names}}.
}
