cases <- list(
  list(system = "korven", round = FALSE, cli = character(0), grid = FALSE),
  list(system = "korven", round = TRUE, cli = "--round", grid = TRUE),
  list(system = "sibcs", round = FALSE, cli = c("--system", "sibcs"), grid = TRUE),
  list(system = "usda", round = FALSE, cli = c("--system", "usda"), grid = TRUE)
)
for (name in c("hypres", "uk", "ka5", "geppa", "isss", "canada", "australia"))
  cases[[length(cases) + 1]] <- list(system = name, round = FALSE, cli = c("--system", name),
                                     grid = TRUE)

test_that("every whole sample and the 0.1 % grid are classified as korven-classify does", {
  for (case in cases) {
    rows <- whole_samples()
    if (case$grid) rows <- rbind(rows, tenth_grid())
    table <- run_classify(rows, case$cli, "--grupamento")
    v <- lapply(rows, as.numeric)
    codes <- texture_code(v$sand, v$silt, v$clay, system = case$system, round = case$round)
    expect_identical(codes, expected_codes(table, class_names(case$system)), label = case$system)
    classes <- texture_class(v$sand, v$silt, v$clay, system = case$system, round = case$round)
    expect_identical(as.character(classes), ifelse(table$classe == "", NA, enc2utf8(table$classe)))
    groups <- grupamento(v$sand, v$silt, v$clay)
    expect_identical(as.character(groups),
                     ifelse(table$grupamento == "", NA, enc2utf8(table$grupamento)))
  }
})

test_that("units, tolerance and silt by difference read values as korven-classify does", {
  set.seed(7)
  sand <- sample(0:1000, 5000, replace = TRUE) / 10
  clay <- pmin(sample(0:1000, 5000, replace = TRUE) / 10, 100 - sand)
  silt <- round(pmin(pmax(100 - sand - clay + sample(-20:20, 5000, replace = TRUE) / 10, 0), 100), 1)
  text <- function(v) format(v, trim = TRUE, drop0trailing = TRUE, scientific = FALSE)
  for (case in list(
    list(args = list(units = "g/kg"), cli = c("--units", "g/kg"), scale = 10),
    list(args = list(tolerance = 0.5), cli = c("--tolerance", "0.5"), scale = 1),
    list(args = list(tolerance = "1,5", system = "usda"), cli = c("--tolerance", "1,5", "--system", "usda"), scale = 1),
    list(args = list(silt_by_difference = TRUE, system = "sibcs"), cli = c("--silt-by-difference", "--system", "sibcs"), scale = 1),
    list(args = list(input_limits = c(2, 20, 2000), system = "uk"), cli = c("--input-limits", "2,20,2000", "--system", "uk"), scale = 1)
  )) {
    v <- lapply(list(sand = sand, silt = silt, clay = clay), function(x) round(x * case$scale, 4))
    rows <- data.frame(sand = vapply(v$sand, text, ""), silt = vapply(v$silt, text, ""),
                       clay = vapply(v$clay, text, ""))
    table <- run_classify(rows, case$cli)
    system <- if (is.null(case$args$system)) "korven" else case$args$system
    tolerance <- if (is.null(case$args$tolerance)) 0 else case$args$tolerance
    codes <- do.call(texture_code, c(list(v$sand, v$silt, v$clay), case$args))
    expect_identical(codes, expected_codes(table, class_names(system, tolerance)),
                     label = paste(case$cli, collapse = " "))
  }
})

test_that("NA, negative and out-of-range values", {
  expect_identical(texture_code(c(NA, 40), 40, 20, system = "usda"), c(255L, 7L))
  expect_identical(as.character(texture_class(NA_integer_, 40, 20)), NA_character_)
  # The program's rules take whole numbers as the dialog does, negatives included.
  rows <- data.frame(sand = c("-5", "150", "50"), silt = c("85", "-20", "50"),
                     clay = c("20", "-30", "50"))
  table <- run_classify(rows)
  expect_identical(texture_code(c(-5, 150, 50), c(85, -20, 50), c(20, -30, 50)),
                   expected_codes(table, class_names()))
  expect_error(texture_class(c(40, 40), c(40, 40.5), c(20, 19.5)),
               "the silt value 40.5 at element 2 is not a valid integer value", fixed = TRUE)
  expect_error(texture_class(-5, 85, 20, system = "usda"),
               "the sand value -5 at element 1 is outside 0 to 100 %", fixed = TRUE)
  expect_error(texture_class(400, 400, 1200, units = "g/kg"),
               "the clay value 1200 at element 1 is outside 0 to 1000 g/kg", fixed = TRUE)
})

test_that("vectors recycle as R's arithmetic does, in a data frame too", {
  expect_identical(texture_code(c(40, 10, 40, 10), c(40, 80), c(20, 10), system = "usda"),
                   c(7L, 10L, 7L, 10L))
  expect_warning(texture_code(c(40, 10, 40), c(40, 80), 20), "multiple")
  expect_length(texture_class(numeric(0), 40, 20), 0)
  df <- data.frame(areia = c(40L, 20L), silte = c(40L, 30L), argila = c(20L, 50L))
  df <- transform(df, classe = texture_class(areia, silte, argila))
  expect_identical(as.character(df$classe), c("Franca", "Argila"))
  expect_s3_class(df$classe, "factor")
  expect_identical(levels(texture_class(40, 40, 20, system = "sibcs")),
                   unname(class_names("sibcs")[1:13]))
  expect_identical(texture_code(40, NULL, 20, silt_by_difference = TRUE), texture_code(40, 40, 20))
  expect_error(texture_code(40, NULL, 20), "silt is needed")
  expect_error(texture_code("40", 40, 20), "sand takes numbers")
})

test_that("whole percentages are the ones korven-classify classifies", {
  rows <- data.frame(sand = c("40.4", "33.4", "40.5"), silt = c("40.3", "33.3", "40"),
                     clay = c("19.3", "33.3", "20"))
  table <- run_classify(rows, "--round", "--tolerance", "1")
  got <- whole_percentages(as.numeric(rows$sand), as.numeric(rows$silt), as.numeric(rows$clay),
                           tolerance = 1)
  expect_identical(got$sand, as.integer(table$areia_usada))
  expect_identical(got$silt, as.integer(table$silte_usado))
  expect_identical(got$clay, as.integer(table$argila_usada))
  expect_identical(unlist(whole_percentages(40.5, 40, 20)), c(sand = NA_integer_, silt = NA_integer_, clay = NA_integer_))
})

test_that("bad options give the commands' messages", {
  expect_error(texture_class(40, 40, 20, system = "fao"), "system takes korven, sibcs, usda, hypres, uk, ka5, geppa, isss, canada or australia, not 'fao'", fixed = TRUE)
  expect_error(texture_class(40, 40, 20, units = "ppm"), "units takes percent, g/kg or fraction, not 'ppm'", fixed = TRUE)
  expect_error(texture_class(40, 40, 20, tolerance = 100), "tolerance takes percentage points from 0 to below 100", fixed = TRUE)
  expect_identical(unname(group_names()[1:5]),
                   c("arenosa", "m\u00e9dia", "argilosa", "muito argilosa", "siltosa"))
})

test_that("a triangle file is read as korven-classify reads it", {
  source_dir <- Sys.getenv("KORVEN_SOURCE_DIR")
  if (!nzchar(source_dir)) skip("KORVEN_SOURCE_DIR names the repository with the triangle file")
  triangle <- file.path(source_dir, "docs", "usda-triangle.json")
  rows <- whole_samples()
  table <- run_classify(rows, "--system-file", triangle)
  v <- lapply(rows, as.numeric)
  codes <- texture_code(v$sand, v$silt, v$clay, system_file = triangle)
  expect_identical(codes, expected_codes(table, class_names(system_file = triangle)))
  expect_error(texture_class(40, 40, 20, system = "usda", system_file = triangle),
               "system and system_file both choose the classes", fixed = TRUE)
})
