# korven-classify over a data frame of texts: its output as a data frame of texts.
run_classify <- function(rows, ...) {
  program <- Sys.getenv("KORVEN_CLASSIFY")
  if (!nzchar(program)) skip("KORVEN_CLASSIFY names the korven-classify to compare with")
  input <- tempfile(fileext = ".csv")
  output <- tempfile(fileext = ".csv")
  on.exit(unlink(c(input, output)))
  utils::write.table(rows, input, sep = ";", quote = FALSE, row.names = FALSE)
  status <- system2(program, c("-q", ..., "-o", output, input))
  stopifnot(status == 0)
  utils::read.table(output, sep = ";", header = TRUE, colClasses = "character",
                    quote = "", comment.char = "", na.strings = character(0),
                    encoding = "UTF-8")
}

whole_samples <- function() {
  g <- expand.grid(sand = 0:100, clay = 0:100)
  g <- g[g$sand + g$clay <= 100, ]
  data.frame(sand = as.character(g$sand), silt = as.character(100 - g$sand - g$clay),
             clay = as.character(g$clay))
}

tenth_grid <- function() {
  g <- expand.grid(sand = 0:1000, clay = 0:1000)
  g <- g[g$sand + g$clay <= 1000, ]
  f <- function(v) formatC(v / 10, format = "f", digits = 1)
  data.frame(sand = f(g$sand), silt = f(1000 - g$sand - g$clay), clay = f(g$clay))
}

sum_message <- "A soma das fra\u00e7\u00f5es deve ser igual a 100."

# korven-classify's answer per row as the code texture_code gives.
expected_codes <- function(table, names, column = "classe") {
  code <- as.integer(names(names))[match(enc2utf8(table[[column]]), names)]
  code[table[[column]] == "" & (table$aviso == sum_message | startsWith(table$aviso, "Soma"))] <- 254L
  code[table[[column]] == "" & startsWith(table$aviso, "Nenhuma regra")] <- 0L
  code
}
