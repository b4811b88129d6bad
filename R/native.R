# Internal wrappers of the native routines. They pass their arguments through
# unchanged: conversion and checking happen in the compiled entry points.

native_screen_lm <- function(draws, k) .Call(`_sorvat_MCScreenLM`, draws, k)

native_vech_sigma_lm <- function(draws, k) .Call(`_sorvat_MCVechSigmaLM`, draws, k)

native_str_regression <- function(vech, p) {
  .Call(`_sorvat_StrRegressionofVechSigmaMat`, vech, p)
}

native_quantile <- function(data, probs) .Call(`_sorvat_Quantile`, data, probs)
