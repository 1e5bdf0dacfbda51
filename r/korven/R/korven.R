# Recycled as R's arithmetic recycles: to the longest length, with the same warning when a
# length does not divide it; a zero length gives a zero-length result.
recycled <- function(sand, silt, clay, silt_by_difference) {
  values <- list(sand = sand, silt = silt, clay = clay)
  if (is.null(silt)) {
    if (!isTRUE(silt_by_difference))
      stop("silt is needed, or silt_by_difference = TRUE", call. = FALSE)
    values$silt <- NULL
  }
  for (role in names(values)) {
    v <- values[[role]]
    if (is.factor(v) || !(is.numeric(v) || is.logical(v) && all(is.na(v))))
      stop(role, " takes numbers, not ", class(v)[1], call. = FALSE)
  }
  lengths <- vapply(values, length, 0)
  n <- if (any(lengths == 0)) 0 else max(lengths)
  if (n > 0 && any(n %% lengths != 0))
    warning("longer object length is not a multiple of shorter object length", call. = FALSE)
  # Copied only when they must be: a long vector of doubles goes to the C++ as it is.
  values <- lapply(values, function(v) {
    if (length(v) != n) v <- rep_len(v, n)
    if (is.double(v)) v else as.double(v)
  })
  if (is.null(values$silt)) values["silt"] <- list(NULL)
  values
}

codes_of <- function(sand, silt, clay, system, units, tolerance, silt_by_difference, round,
                     groups, threads, levels = NULL, input_limits = "2,50,2000",
                     system_file = NULL) {
  v <- recycled(sand, silt, clay, silt_by_difference)
  if (isTRUE(silt_by_difference)) v["silt"] <- list(NULL)
  .Call(korven_codes, v$sand, v$silt, v$clay, as.character(system), as.character(units),
        tolerance, isTRUE(silt_by_difference), isTRUE(round), groups, as.integer(threads),
        levels, limits_text(input_limits), file_of(system_file))
}

categories <- function(system, tolerance, groups, system_file = NULL) {
  .Call(korven_categories, as.character(system), file_of(system_file), tolerance, groups)
}

file_of <- function(path) if (is.null(path)) NULL else path.expand(as.character(path))

# "2,50,2000", or three sizes in micrometres.
limits_text <- function(limits) {
  if (is.character(limits)) limits else paste(format(limits, scientific = FALSE, trim = TRUE),
                                              collapse = ",")
}

# The names of a system's classes, in the order of their codes (1, 2, ...).
class_levels <- function(system, tolerance, groups, system_file = NULL) {
  cats <- categories(system, tolerance, groups, system_file)
  cats$name[cats$code >= 1L & cats$code <= 253L]
}

texture_code <- function(sand, silt, clay, system = "korven", units = "percent",
                         tolerance = 0, silt_by_difference = FALSE, round = FALSE,
                         input_limits = "2,50,2000", system_file = NULL, threads = 0L) {
  codes_of(sand, silt, clay, system, units, tolerance, silt_by_difference, round, FALSE,
           threads, NULL, input_limits, system_file)
}

texture_class <- function(sand, silt, clay, system = "korven", units = "percent",
                          tolerance = 0, silt_by_difference = FALSE, round = FALSE,
                          input_limits = "2,50,2000", system_file = NULL, threads = 0L) {
  codes_of(sand, silt, clay, system, units, tolerance, silt_by_difference, round, FALSE,
           threads, class_levels(system, tolerance, FALSE, system_file), input_limits,
           system_file)
}

grupamento <- function(sand, silt, clay, units = "percent", tolerance = 0,
                       silt_by_difference = FALSE, threads = 0L) {
  codes_of(sand, silt, clay, "korven", units, tolerance, silt_by_difference, TRUE, TRUE,
           threads, class_levels("korven", tolerance, TRUE))
}

whole_percentages <- function(sand, silt, clay, units = "percent", tolerance = 0,
                              silt_by_difference = FALSE, threads = 0L) {
  v <- recycled(sand, silt, clay, silt_by_difference)
  if (isTRUE(silt_by_difference)) v["silt"] <- list(NULL)
  m <- .Call(korven_whole_percentages, v$sand, v$silt, v$clay, as.character(units), tolerance,
             isTRUE(silt_by_difference), as.integer(threads))
  data.frame(sand = m[, 1], silt = m[, 2], clay = m[, 3])
}

class_names <- function(system = "korven", tolerance = 0, system_file = NULL) {
  cats <- categories(system, tolerance, FALSE, system_file)
  stats::setNames(cats$name, cats$code)
}

group_names <- function(tolerance = 0) {
  cats <- categories("korven", tolerance, TRUE)
  stats::setNames(cats$name, cats$code)
}
