library(testthat)
library(sorvatkernels)

test_check("sorvatkernels")
