# Internal wrappers of the native routines. They pass their arguments through
# unchanged: conversion and checking happen in the compiled entry points.
# The entry points open a random-number scope, which leaves a `.Random.seed`
# behind in a session that had none; the wrappers take it away again.

keeping_rng_state <- function(call) {
  restore <- rng_state_restorer()
  on.exit(restore())
  call
}

native_screen_lm <- function(draws, k) keeping_rng_state(.Call(`_sorvat_MCScreenLM`, draws, k))

native_vech_sigma_lm <- function(draws, k) {
  keeping_rng_state(.Call(`_sorvat_MCVechSigmaLM`, draws, k))
}

native_str_regression <- function(vech, p) {
  keeping_rng_state(.Call(`_sorvat_StrRegressionofVechSigmaMat`, vech, p))
}

native_quantile <- function(data, probs) keeping_rng_state(.Call(`_sorvat_Quantile`, data, probs))

native_sample_vech <- function(normals, root, theta, k) {
  keeping_rng_state(.Call(`_sorvat_MCSampleVechLM`, normals, root, theta, k))
}

native_delta_rsq <- function(vech, p, groups) {
  keeping_rng_state(.Call(`_sorvat_DeltaRsqofVechSigmaMat`, vech, p, groups))
}

native_standardized <- function(vech, p) {
  keeping_rng_state(.Call(`_sorvat_StandardizedofVechSigmaMat`, vech, p))
}
