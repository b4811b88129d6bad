library(testthat)
library(sorvat)

test_check("sorvat")
