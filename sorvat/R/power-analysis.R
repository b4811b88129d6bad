# The analyses a plan runs on each simulated data set, each prepared once
# per plan: the columns the estimation takes, the labels of its statistics,
# their true values (in closed form, from the design's population
# correlation matrix) and the statistics of one replication's draws. Each
# replication runs the estimation, the draws and the statistics that
# mc_standardized(), mc_delta_rsq(), mc_paths() and mc_moderation() run,
# without what does not depend on the data (checks, labels, the comparison
# of types for slopes one observation decides, the result and its table).

## step: the analyses ---------------------------------------------------------

# For each analysis: the design kinds it applies to, and prepare(design,
# options) returning the columns (`names`, `columns(data)` giving the
# estimation's matrix), `labels`, `truth` and `statistics(stage)` (the
# draws and estimates of every statistic, in the order of `labels`, from
# what mc_stage() gives).
power_analyses <- list(
  standardized = list(
    kinds = "regression",
    prepare = function(design, options) {
      eq <- design$equations[[1]]
      labels <- standard_labels(eq$predictors)
      c(regression_columns(eq), list(
        labels = labels, truth = standardized_truth(design$sigma, eq),
        statistics = function(stage) {
          list(draws = stage$draws$stats, estimates = stage$draws$estimates)
        }))
    }),
  delta_rsq = list(
    kinds = "regression",
    prepare = function(design, options) {
      eq <- design$equations[[1]]
      blocks <- power_blocks(options$blocks, eq$predictors)
      p <- length(eq$predictors) + 1
      c(regression_columns(eq), list(
        labels = statistic_labels(term = names(blocks), kind = "delta rsq"),
        truth = vapply(blocks, function(block) {
          population_rsq(design$sigma, eq) -
            population_rsq(design$sigma, list(outcome = eq$outcome,
                                              predictors = eq$predictors[-block]))
        }, numeric(1)),
        statistics = function(stage) {
          list(draws = sorvatkernels::delta_rsq(stage$model$vech, p, unname(blocks)),
               estimates = sorvatkernels::delta_rsq(matrix(vech(stage$model$unit_sigma), 1), p,
                                                    unname(blocks))[1, ])
        }))
    }),
  paths = list(
    kinds = c("regression", "paths"),
    prepare = function(design, options) {
      system <- design_system(design$formulas)
      table <- path_table(system, options$effects, NULL, FALSE)
      model <- list(table = table, variables = system$draw_order,
                    equations = system$equations, exogenous = system$exogenous,
                    covariates = NULL, scale = "standardized")
      regressors <- model$variables[-1]
      list(names = model$variables, standardize = "columns", refit = NULL,
           terms = as.list(stats::setNames(seq_along(regressors), regressors)),
           columns = function(data) unname(data[, model$variables, drop = FALSE]),
           labels = table_labels(table), truth = path_truth(design$sigma, system, table),
           statistics = function(stage) path_statistics(model, stage$model))
    }),
  moderation = list(
    kinds = "moderation",
    prepare = function(design, options) {
      roles <- design$moderation
      eq <- design$equations[[1]]
      # the slopes at z = c SDs (-1, 0, 1 by default), whatever the
      # sample's mean and SD
      values <- moderator_values(list(factor = FALSE, binary = FALSE, x = roles$x, z = roles$z),
                                 options$at)
      # values given are SDs of z here: its population's mean is 0 and SD 1
      if (!is.null(values$at)) values$c <- values$at
      values$at <- NULL
      layout <- moderation_layout(design)
      b <- stats::setNames(eq$slopes, eq$predictors)
      slopes <- b[[roles$x]] + b[[roles$product]] * values$c
      statistics_of <- function(draws, estimates) {
        simple_slope_statistics(list(draws = draws, estimates = estimates), values,
                                list(x = roles$x, z = roles$z, factor = FALSE))
      }
      labels <- statistics_of(matrix(0, 1, 2), c(0, 0))$labels
      pairs <- if (length(slopes) > 1) utils::combn(length(slopes), 2) else matrix(0L, 2, 0)
      c(layout, list(
        labels = labels,
        truth = c(slopes, slopes[pairs[2, ]] - slopes[pairs[1, ]]),
        statistics = function(stage) {
          # the refitted slopes of x and of the product
          slopes <- moderation_slopes(stage, list(slope = 1, products = 3))
          statistics_of(slopes$draws, slopes$estimates)
        }))
    })
)

# The estimation's columns of one regression: (outcome, predictors).
regression_columns <- function(eq) {
  names <- c(eq$outcome, eq$predictors)
  list(names = names, standardize = "columns", refit = NULL,
       terms = as.list(stats::setNames(seq_along(eq$predictors), eq$predictors)),
       columns = function(data) unname(data[, names, drop = FALSE]))
}

# The refitted columns of moderation (y, x, z, x:z): their layout, which
# depends only on the model's terms, from an lm fit of a small data set made
# without the random number generator.
moderation_layout <- function(design) {
  roles <- design$moderation
  eq <- design$equations[[1]]
  index <- seq_len(12)
  frame <- stats::setNames(data.frame(sin(index), cos(1.7 * index), sin(2.3 * index) + index / 12),
                           c(roles$x, roles$z, eq$outcome))
  fit <- stats::lm(design$formulas[[1]], data = frame)
  input <- regression_data(fit, NULL, "refit")
  list(names = input$names, standardize = "refit", refit = input$refit, terms = input$terms,
       columns = function(data) {
         x <- data[, roles$x]
         z <- data[, roles$z]
         cbind(data[, eq$outcome], x, z, x * z, deparse.level = 0)
       })
}

# Blocks of regressors for the R-squared change: NULL (each regressor
# alone), a character vector (one block) or a named list of them; their
# positions among the regressors, named.
power_blocks <- function(blocks, regressors) {
  if (is.null(blocks)) return(as.list(stats::setNames(seq_along(regressors), regressors)))
  if (is.character(blocks)) blocks <- stats::setNames(list(blocks), paste(blocks, collapse = " + "))
  if (!is.list(blocks) || length(blocks) == 0 ||
      !all(vapply(blocks, function(b) is.character(b) && length(b) > 0 && all(b %in% regressors),
                  logical(1)))) {
    stop("`blocks` must be NULL, regressors' names or a list of them, among ",
         quote_names(regressors), "; not ", describe(blocks), ".", call. = FALSE)
  }
  if (is.null(names(blocks))) {
    names(blocks) <- vapply(blocks, paste, "", collapse = " + ")
  }
  lapply(blocks, match, regressors)
}

## step: the true values ---------------------------------------------------------

# The standardized statistics of one regression in the population, in the
# order of standard_labels(): slopes R_xx^-1 r_xy, R-squared, semipartial
# correlations b_j / sqrt((R_xx^-1)_jj), squared partial correlations
# sr_j^2 / (1 - R^2 + sr_j^2).
standardized_truth <- function(sigma, eq) {
  P <- eq$predictors
  inverse <- solve(sigma[P, P, drop = FALSE])
  b <- drop(inverse %*% sigma[P, eq$outcome])
  rsq <- sum(b * sigma[P, eq$outcome])
  spcor <- b / sqrt(diag(inverse))
  unname(c(b, rsq, spcor, spcor^2 / (1 - rsq + spcor^2)))
}

# The rows of a path table in the population, from the matrix B of the
# standardized slopes (B[to, from]): the total effects are (I - B)^-1 - I,
# the total indirect ones those less the direct, a specific indirect effect
# the product of the slopes along its path.
path_truth <- function(sigma, system, table) {
  v <- system$variables
  B <- matrix(0, length(v), length(v), dimnames = list(v, v))
  rsq <- numeric(0)
  for (eq in system$equations) {
    P <- eq$predictors
    B[eq$outcome, P] <- solve(sigma[P, P, drop = FALSE], sigma[P, eq$outcome])
    rsq[[eq$outcome]] <- population_rsq(sigma, eq)
  }
  total <- solve(diag(length(v)) - B) - diag(length(v))
  dimnames(total) <- dimnames(B)
  vapply(seq_len(nrow(table)), function(i) {
    to <- table$lhs[i]
    from <- table$rhs[i]
    switch(table$kind[i],
           rsq = rsq[[to]],
           betastar = , direct = B[to, from],
           total = total[to, from],
           `total indirect` = total[to, from] - B[to, from],
           indirect = {
             path <- table$paths[[i]][[1]]
             prod(B[cbind(path[-1], path[-length(path)])])
           })
  }, numeric(1))
}
