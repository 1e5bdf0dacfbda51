library(testthat)
library(korven)
test_check("korven")
