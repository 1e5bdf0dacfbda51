# korven::texture_class timed beside a vectorised base-R version of the USDA inequalities, on
# the same one-decimal samples, in one run.
#   R_LIBS=LIBRARY Rscript bench/bindings_speed.R [N]
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) > 0) as.numeric(args[1]) else 1e6
library(korven)

usda_base <- function(sand, silt, clay) {
  out <- rep(NA_character_, length(sand))
  out[silt + 1.5 * clay < 15] <- "sand"
  out[silt + 1.5 * clay >= 15 & silt + 2 * clay < 30] <- "loamy sand"
  out[(clay >= 7 & clay < 20 & sand > 52 & silt + 2 * clay >= 30) |
      (clay < 7 & silt < 50 & silt + 2 * clay >= 30)] <- "sandy loam"
  out[clay >= 7 & clay < 27 & silt >= 28 & silt < 50 & sand <= 52] <- "loam"
  out[(silt >= 50 & clay >= 12 & clay < 27) | (silt >= 50 & silt < 80 & clay < 12)] <- "silt loam"
  out[silt >= 80 & clay < 12] <- "silt"
  out[clay >= 20 & clay < 35 & silt < 28 & sand > 45] <- "sandy clay loam"
  out[clay >= 27 & clay < 40 & sand > 20 & sand <= 45] <- "clay loam"
  out[clay >= 27 & clay < 40 & sand <= 20] <- "silty clay loam"
  out[clay >= 35 & sand > 45] <- "sandy clay"
  out[clay >= 40 & silt >= 40] <- "silty clay"
  out[clay >= 40 & sand <= 45 & silt < 40] <- "clay"
  factor(out, levels = unname(class_names("usda")[1:12]))
}

best <- function(f) min(replicate(3, system.time(f())[["elapsed"]]))

set.seed(1)
sand <- sample(0:1000, n, replace = TRUE)
clay <- floor(runif(n) * (1001 - sand))
silt <- (1000 - sand - clay) / 10
sand <- sand / 10
clay <- clay / 10
t_korven <- best(function() texture_class(sand, silt, clay, system = "usda"))
t_one <- best(function() texture_class(sand, silt, clay, system = "usda", threads = 1))
t_base <- best(function() usda_base(sand, silt, clay))
cat(sprintf(paste0("%d CPUs, %.0e one-decimal samples, best of three: korven::texture_class %.3f s ",
                   "(one thread %.3f s), base R inequalities %.3f s (%.0f x)\n"),
            length(parallel::mcaffinity()), n, t_korven, t_one, t_base, t_base / t_korven))
