# Internal wrappers of the four routines of this package's native library.
# They pass their arguments through unchanged: conversion and checking happen
# in the compiled entry points. They serve the tests: the R layer reaches
# `Quantile` through draw_quantiles() alone (the bounds of a result), and
# the other three are the reference that the kernels of sorvatkernels,
# which the R layer runs, are tested against.
# The entry points open a random-number scope, which leaves a `.Random.seed`
# behind in a session that had none; the wrappers take it away again
# (keeping_rng_state()).


native_screen_lm <- function(draws, k) keeping_rng_state(.Call(`_sorvat_MCScreenLM`, draws, k))

native_vech_sigma_lm <- function(draws, k) {
  keeping_rng_state(.Call(`_sorvat_MCVechSigmaLM`, draws, k))
}

native_str_regression <- function(vech, p) {
  keeping_rng_state(.Call(`_sorvat_StrRegressionofVechSigmaMat`, vech, p))
}

native_quantile <- function(data, probs) keeping_rng_state(.Call(`_sorvat_Quantile`, data, probs))
