# The rows of glance() in a modelsummary table: a label and a number format
# for each column, in the form modelsummary's `gof_map` takes, so that the
# table shows "0.667" where glance() holds 0.667261372006845.

#' The model rows of a modelsummary table
#'
#' A data frame for the `gof_map` argument of `modelsummary::modelsummary()`:
#' for each column of [glance()][mc_methods] of a result (and the columns
#' that `glance()` of an `lm` fit shares with it), the column's name (`raw`),
#' the label of its row (`clean`) and the decimals it is shown with (`fmt`).
#' modelsummary shows the rows in this order and leaves out the columns not
#' listed.
#'
#' A table of the raw slopes of `lm()` beside the standardized statistics
#' with their Monte Carlo intervals, a row per regressor and kind of
#' statistic (the `group` column of [tidy()][mc_methods]), and the model's
#' rows below:
#'
#' ```
#' modelsummary::modelsummary(list(OLS = fit, MC = res), shape = term + group ~ model,
#'                            statistic = "conf.int", gof_map = sorvat::gof_map)
#' ```
#'
#' Without `shape = term + group ~ model` the rows of a regressor's
#' standardized slope, semipartial and squared partial correlation have the
#' same label, the regressor's name, and cannot be told apart. The interval
#' of R-squared is that of `glance()`'s default level, 95%.
#'
#' @format A data frame with columns `raw`, `clean` and `fmt` (decimals) and
#'   a row per column of `glance()`: `nobs`, `r.squared`, `adj.r.squared`,
#'   `r.squared.conf.low`, `r.squared.conf.high`, `df`, `type`, `draws`,
#'   `inadmissible.share`, `unusable`, `nimp`, `npatterns`,
#'   `missing.share` and `max.obs.share`.
#' @seealso [glance()][mc_methods], [mc_table()] for the publication table
#'   on its own.
#' @export
#' @examples
#' gof_map
#' if (requireNamespace("modelsummary", quietly = TRUE)) {
#'   fit <- lm(mpg ~ wt + hp, data = mtcars)
#'   res <- mc_standardized(fit, draws = 5000, seed = 1)
#'   modelsummary::modelsummary(list(OLS = fit, MC = res), shape = term + group ~ model,
#'                              statistic = "conf.int", gof_map = gof_map, output = "data.frame")
#' }
gof_map <- data.frame(
  raw = c("nobs", "r.squared", "adj.r.squared", "r.squared.conf.low", "r.squared.conf.high",
          "df", "type", "draws", "inadmissible.share", "unusable", "nimp", "npatterns",
          "missing.share", "max.obs.share"),
  clean = c("Num.Obs.", "R2", "R2 Adj.", "R2 95% CI, lower", "R2 95% CI, upper",
            "Regressors", "Covariance type", "Monte Carlo draws", "Inadmissible share",
            "Unusable draws", "Imputations", "Missingness patterns", "Share missing",
            "Largest share of one observation"),
  fmt = c(0L, 3L, 3L, 3L, 3L, 0L, 0L, 0L, 3L, 0L, 0L, 0L, 3L, 3L),
  stringsAsFactors = FALSE)
