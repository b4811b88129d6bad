# The main job: Rscript tools/example.R (from the repository root).
source("tools/setup.R")
ensure_packages(c("Rcpp", "RcppArmadillo"))
install_sorvat()
library(sorvat)

draws <- rbind(c(1, 2, 1, 1, 0.5, 1), c(1, 1, 1, 1, 2, 1))
print(sorvat:::native_screen_lm(draws, 2))
print(sorvat:::native_vech_sigma_lm(draws, 2))
