# Designs for planning a study: the population a plan draws its data sets
# from. Every design holds the population correlation matrix of its
# variables (worked out in closed form from what the researcher gives), the
# model the analysis fits, and a generator of data sets whose population
# correlation matrix is exactly that one, however skewed or heteroskedastic
# the data are made.

#' Designs for planning a study
#'
#' The population a plan ([mc_power()], [mc_sample_size()]) simulates its
#' data sets from, given as a researcher knows it: standardized slopes and
#' the correlations of the regressors; a correlation or covariance matrix of
#' all variables; a path model with standardized paths; a moderation model
#' with its interaction; or a pilot data set.
#'
#' @details
#' **Population values.** Every design is a population with unit variances:
#' its correlation matrix is worked out in closed form (with the
#' standardized slopes `b` and the regressors' correlations `R`, the
#' outcome's correlations with the regressors are `R b` and R-squared is
#' `b' R b`; a path model is solved equation by equation in the order of
#' its paths). The true values the plan compares intervals with (the
#' standardized slopes, R-squared, semipartial and squared partial
#' correlations, R-squared changes, the effects of a path model, simple
#' slopes) are computed from that matrix by base R's linear algebra, not by
#' the package's estimators.
#'
#' **Non-normal data with the standardized values kept exactly.** The
#' regressors (the variables that are no outcome) are `U %*% chol(R)`, where
#' the columns of `U` are independent draws with mean 0 and variance 1 of
#' `regressors`: `"normal"`, `"skewed"` (a chi-square with 2 degrees of
#' freedom, centred and scaled: skewness 2, kurtosis 9) or `"heavy"` (a t
#' with 5 degrees of freedom scaled to variance 1: kurtosis 9). Their
#' correlation matrix is `R` whatever their distribution. Each outcome is its
#' linear predictor plus an error `e = s h v`: `v` independent of
#' everything before it, with mean 0 and variance 1 and the distribution
#' `errors`; `s^2 = 1 - R^2` of the equation; and with
#' `heteroskedasticity = g > 0`, `h^2 = (1 + g w^2) / (1 + g)`, where `w` is
#' the equation's first predictor. Since `w` has mean 0 and variance 1,
#' `E(h^2) = 1`, so the error keeps its variance, and since `v` is
#' independent with mean 0 the error is uncorrelated with every predictor:
#' the population correlation matrix, hence every standardized value, is
#' the same as for normal data, while the error's variance grows with `w^2`
#' (at `g = 3`, four times as large at `w = 1` as at `w = 0`, 13 times as
#' large at `w = 2`). `design_covariance()` draws all its variables as
#' `U %*% chol(Sigma)`, so their correlation matrix is `Sigma`'s.
#'
#' **Moderation.** `design_moderation()` takes the slopes of the model of
#' standardized x, z and their product, `y = b_x x + b_z z + b_xz x z + e`,
#' which are the slopes `mc_moderation()` estimates (in standard deviations
#' of y); the simple slope of x at `z = c` standard deviations is
#' `b_x + b_xz c`. The variance of the product and its covariances with x and
#' z follow from the third and fourth moments of `regressors`, so that y has
#' variance 1 exactly.
#'
#' **Pilot data.** `design_pilot()` takes the population from a pilot data
#' set or fit: with `resample = FALSE` a normal population with the pilot's
#' correlation matrix (its moments); with `resample = TRUE` the pilot's rows
#' drawn with replacement, whose population is the pilot itself (its
#' correlation matrix is the pilot's sample correlation matrix, and its
#' skewness and heteroskedasticity are the pilot's).
#'
#' Bad designs are refused here, before any simulation: a correlation matrix
#' that is not positive definite, slopes or paths that leave an outcome no
#' residual variance (an R-squared of 1 or more), an R-squared given that
#' the slopes do not imply.
#'
#' @param slopes A named vector of standardized slopes: of the regressors
#'   for `design_regression()`; of `x`, `z` and `"x:z"` (their names) for
#'   `design_moderation()`.
#' @param cor The correlations of the regressors (of the exogenous variables
#'   of a path model): a correlation matrix with their names, or one number
#'   for every pair; `NULL` (the default) for uncorrelated ones.
#' @param rsq `NULL`, or the R-squared the slopes should imply, which is
#'   checked (to 1e-6).
#' @param outcome The outcome's name (`design_regression()`,
#'   `design_moderation()`), or its name or row number in `sigma`
#'   (`design_covariance()`).
#' @param regressors,errors `"normal"`, `"skewed"` or `"heavy"`: the
#'   distribution of the regressors and of the errors; see Details.
#' @param heteroskedasticity A number `g >= 0`; with `g > 0` the error's
#'   variance grows with the square of the equation's first predictor; see
#'   Details.
#' @param sigma A correlation or covariance matrix of all variables, with
#'   their names.
#' @param model For `design_paths()`, the system of regressions as
#'   [mc_paths()] takes it (`list(m ~ x, y ~ m + x)`); for
#'   `design_covariance()` and `design_pilot()` a formula or such a list, the
#'   model the plan's analysis fits (`NULL`: the regression of the outcome
#'   on every other variable; for a pilot fit, its formula).
#' @param paths A named vector of the standardized paths (slopes) of the
#'   model, named as `mc_paths()` names them: `c("x -> m" = 0.39, "m -> y" =
#'   0.39, "x -> y" = 0)`; a path of the model left out is 0.
#' @param distribution For `design_covariance()`, the distribution of the
#'   independent parts of every variable: `"normal"`, `"skewed"` or
#'   `"heavy"`.
#' @param pilot A data frame or an `lm` fit (whose model frame is used).
#' @param resample Whether to draw the pilot's rows (`TRUE`) rather than
#'   normal data with its correlations (`FALSE`, the default).
#' @return An object of class `mc_design`: `kind` (`"regression"`,
#'   `"paths"` or `"moderation"`), `variables`, `sigma` (the population
#'   correlation matrix), `equations` (each with its `outcome`,
#'   `predictors` and standardized `slopes`), `formulas`, the
#'   distributions and a `simulate(n)` function returning a data set of n
#'   rows as a numeric matrix.
#' @seealso [mc_power()] to plan a study on a design.
#' @name mc_design
#' @examples
#' # two correlated regressors: R-squared is implied (0.136 here)
#' design_regression(c(x1 = 0.3, x2 = 0.1), cor = 0.3)
#' # the same population with skewed regressors and heteroskedastic errors
#' design_regression(c(x1 = 0.3, x2 = 0.1), cor = 0.3, regressors = "skewed",
#'                   heteroskedasticity = 2)
#' # simple mediation with standardized paths a = b = 0.39
#' design_paths(list(m ~ x, y ~ m + x), c("x -> m" = 0.39, "m -> y" = 0.39))
#' # moderation: the simple slope of x is 0.3 + 0.15 c at z = c SDs
#' design_moderation(c(x = 0.3, z = 0.2, "x:z" = 0.15), cor = 0.2)
#' # a pilot study's correlations
#' design_pilot(mtcars, mpg ~ wt + hp)
NULL

#' @rdname mc_design
#' @export
design_regression <- function(slopes, cor = NULL, rsq = NULL, outcome = "y",
                              regressors = "normal", errors = "normal",
                              heteroskedasticity = 0) {
  check_named_values(slopes, "slopes")
  check_variable_name(outcome, "outcome", names(slopes))
  equation <- list(outcome = outcome, predictors = names(slopes), slopes = unname(slopes))
  design <- structural_design("regression", list(equation), names(slopes), cor, regressors,
                              errors, heteroskedasticity)
  if (!is.null(rsq)) check_implied_rsq(rsq, design$sigma, equation)
  design
}

#' @rdname mc_design
#' @export
design_paths <- function(model, paths, cor = NULL, regressors = "normal", errors = "normal",
                         heteroskedasticity = 0) {
  check_named_values(paths, "paths")
  system <- design_system(model)
  edges <- paste(system$edges[, "from"], "->", system$edges[, "to"])
  unknown <- setdiff(names(paths), edges)
  if (length(unknown) > 0) {
    stop("`paths` names ", quote_names(unknown), ", which ",
         if (length(unknown) > 1) "are not paths" else "is not a path", " of `model` (",
         paste(edges, collapse = ", "), ").", call. = FALSE)
  }
  equations <- lapply(system$equations, function(eq) {
    given <- paths[paste(eq$predictors, "->", eq$outcome)]
    c(eq, list(slopes = unname(ifelse(is.na(given), 0, given))))
  })
  structural_design("paths", equations, system$exogenous, cor, regressors, errors,
                    heteroskedasticity, formulas = system$formulas)
}

#' @rdname mc_design
#' @export
design_covariance <- function(sigma, model = NULL, outcome = 1, distribution = "normal") {
  distribution <- check_choice(distribution, names(standard_distributions), "distribution")
  R <- population_correlation(sigma)
  names <- colnames(R)
  if (is.null(model)) {
    index <- if (is.character(outcome)) match(outcome, names) else
      if (is_whole_number(outcome) && outcome >= 1 && outcome <= length(names)) outcome else NA
    if (length(index) != 1 || is.na(index)) {
      stop("`outcome` must name a variable of `sigma` or give its number, not ",
           describe(outcome), ".", call. = FALSE)
    }
    model <- stats::reformulate(paste0("`", names[-index], "`"), response = as.name(names[index]))
  }
  system <- design_system(model)
  refuse_unknown_variables(system$variables, names, "sigma")
  R <- R[system$variables, system$variables]
  root <- chol(R)
  equations <- lapply(system$equations, function(eq) {
    slopes <- solve(R[eq$predictors, eq$predictors, drop = FALSE], R[eq$predictors, eq$outcome])
    c(eq, list(slopes = unname(slopes)))
  })
  simulate <- function(n) {
    u <- matrix(standard_distributions[[distribution]]$draw(n * ncol(R)), n)
    structure(u %*% root, dimnames = list(NULL, colnames(R)))
  }
  new_design(if (length(equations) == 1) "regression" else "paths", R, equations,
             system$formulas, simulate, list(variables = distribution))
}

#' @rdname mc_design
#' @export
design_moderation <- function(slopes, cor = 0, outcome = "y", regressors = "normal",
                              errors = "normal", heteroskedasticity = 0) {
  check_named_values(slopes, "slopes")
  parts <- strsplit(names(slopes), ":", fixed = TRUE)
  product <- lengths(parts) == 2
  if (length(slopes) != 3 || sum(product) != 1 ||
      !setequal(parts[[which(product)]], names(slopes)[!product])) {
    stop("`slopes` must hold the slopes of x, of z and of their product, named as in ",
         "c(x = 0.3, z = 0.2, \"x:z\" = 0.15); not ", paste(names(slopes), collapse = ", "), ".",
         call. = FALSE)
  }
  xz <- names(slopes)[!product]
  check_variable_name(outcome, "outcome", xz)
  regressors <- check_choice(regressors, names(standard_distributions), "regressors")
  errors <- check_choice(errors, names(standard_distributions), "errors")
  heteroskedasticity <- check_heteroskedasticity(heteroskedasticity)
  R <- regressor_correlation(cor, xz)
  r <- R[1, 2]
  b <- unname(c(slopes[xz], slopes[product]))
  moments <- standard_distributions[[regressors]]
  # moments of (x, z, xz) with x = u1, z = r u1 + s u2 (u independent,
  # E u^3 = g3, E u^4 = g4): E x^2 z = r g3, E x z^2 = r^2 g3,
  # E x^2 z^2 = r^2 g4 + 1 - r^2
  product_cov <- c(r * moments$skewness, r^2 * moments$skewness,
                   r^2 * moments$kurtosis + 1 - r^2 - r^2)
  C <- rbind(cbind(R, product_cov[1:2]), c(product_cov[1:2], product_cov[3]))
  explained <- drop(t(b) %*% C %*% b)
  refuse_unexplained(explained, outcome)
  residual <- 1 - explained
  equation <- list(outcome = outcome, predictors = c(xz, names(slopes)[product]), slopes = b)
  sigma <- rbind(cbind(1, t(C %*% b)), cbind(C %*% b, C))
  dimnames(sigma) <- rep(list(c(outcome, equation$predictors)), 2)
  root <- chol(R)
  simulate <- function(n) {
    x <- matrix(moments$draw(2 * n), n) %*% root
    lin <- drop(cbind(x, x[, 1] * x[, 2]) %*% b)
    e <- structural_errors(n, residual, errors, heteroskedasticity, x[, 1])
    structure(cbind(x, lin + e), dimnames = list(NULL, c(xz, outcome)))
  }
  new_design("moderation", sigma, list(equation),
             list(stats::reformulate(paste(xz, collapse = " * "), response = as.name(outcome))),
             simulate, list(regressors = regressors, errors = errors,
                            heteroskedasticity = heteroskedasticity),
             moderation = list(x = xz[1], z = xz[2], product = names(slopes)[product]))
}

#' @rdname mc_design
#' @export
design_pilot <- function(pilot, model = NULL, resample = FALSE) {
  check_flag(resample, "resample")
  if (inherits(pilot, "lm")) {
    if (is.null(model)) model <- stats::formula(pilot)
    pilot <- pilot$model
  }
  if (!is.data.frame(pilot)) {
    stop("`pilot` must be a data frame or an lm fit, not ", describe(pilot), ".", call. = FALSE)
  }
  if (is.null(model)) {
    stop("`model` must give the model of the pilot's variables, such as y ~ x1 + x2.",
         call. = FALSE)
  }
  variables <- design_system(model)$variables
  refuse_unknown_variables(variables, names(pilot), "pilot")
  data <- as.matrix(pilot[variables])
  if (!is.numeric(data)) stop("the pilot's variables ", quote_names(variables), " must be ",
                              "numeric.", call. = FALSE)
  data <- data[stats::complete.cases(data), , drop = FALSE]
  if (nrow(data) <= length(variables)) {
    stop("`pilot` has ", nrow(data), " complete rows for ", length(variables), " variables; ",
         "it needs more rows than variables.", call. = FALSE)
  }
  design <- design_covariance(stats::cor(data), model)
  if (!resample) return(design)
  # the population is the pilot itself: its rows, centred and scaled, drawn
  # with replacement
  rows <- scale(data)
  design$simulate <- function(n) {
    structure(rows[sample.int(nrow(rows), n, replace = TRUE), , drop = FALSE],
              dimnames = list(NULL, colnames(rows)))
  }
  design$distributions <- list(variables = paste("the", nrow(rows), "rows of the pilot"))
  design
}

## step: the structural population ------------------------------------------

# A design of exogenous variables with correlations `cor` and equations
# (each with its outcome, predictors and standardized slopes, in an order
# where every predictor comes before its outcome): the population
# correlation matrix equation by equation, and the generator.
structural_design <- function(kind, equations, exogenous, cor, regressors, errors,
                              heteroskedasticity, formulas = NULL) {
  regressors <- check_choice(regressors, names(standard_distributions), "regressors")
  errors <- check_choice(errors, names(standard_distributions), "errors")
  heteroskedasticity <- check_heteroskedasticity(heteroskedasticity)
  R <- regressor_correlation(cor, exogenous)
  sigma <- R
  residual <- numeric(0)
  for (eq in equations) {
    S <- sigma[eq$predictors, eq$predictors, drop = FALSE]
    explained <- drop(t(eq$slopes) %*% S %*% eq$slopes)
    refuse_unexplained(explained, eq$outcome)
    residual[[eq$outcome]] <- 1 - explained
    covariances <- drop(t(eq$slopes) %*% sigma[eq$predictors, , drop = FALSE])
    sigma <- rbind(cbind(sigma, covariances), c(covariances, 1))
    dimnames(sigma) <- rep(list(c(colnames(sigma)[-ncol(sigma)], eq$outcome)), 2)
  }
  if (is.null(formulas)) {
    formulas <- lapply(equations, function(eq) {
      stats::reformulate(paste0("`", eq$predictors, "`"), response = as.name(eq$outcome))
    })
  }
  root <- chol(R)
  draw <- standard_distributions[[regressors]]$draw
  simulate <- function(n) {
    values <- matrix(draw(n * length(exogenous)), n) %*% root
    colnames(values) <- exogenous
    for (eq in equations) {
      lin <- drop(values[, eq$predictors, drop = FALSE] %*% eq$slopes)
      e <- structural_errors(n, residual[[eq$outcome]], errors, heteroskedasticity,
                             values[, eq$predictors[1]])
      values <- cbind(values, lin + e)
      colnames(values)[ncol(values)] <- eq$outcome
    }
    values
  }
  new_design(kind, sigma, equations, formulas, simulate,
             list(regressors = regressors, errors = errors,
                  heteroskedasticity = heteroskedasticity))
}

# Errors of variance `residual`: standard draws of `errors`, scaled by
# h = sqrt((1 + g w^2) / (1 + g)) for a first predictor `w` of mean 0 and
# variance 1, so that E(h^2) = 1.
structural_errors <- function(n, residual, errors, heteroskedasticity, w) {
  e <- standard_distributions[[errors]]$draw(n) * sqrt(residual)
  if (heteroskedasticity > 0) e <- e * sqrt((1 + heteroskedasticity * w^2) /
                                              (1 + heteroskedasticity))
  e
}

# Distributions with mean 0 and variance 1, with their third and fourth
# moments.
standard_distributions <- list(
  normal = list(draw = function(m) stats::rnorm(m), skewness = 0, kurtosis = 3),
  skewed = list(draw = function(m) (stats::rchisq(m, 2) - 2) / 2, skewness = 2, kurtosis = 9),
  heavy = list(draw = function(m) stats::rt(m, 5) / sqrt(5 / 3), skewness = 0, kurtosis = 9)
)

new_design <- function(kind, sigma, equations, formulas, simulate, distributions,
                       moderation = NULL) {
  structure(list(kind = kind, variables = colnames(sigma), sigma = sigma,
                 equations = equations, formulas = formulas, simulate = simulate,
                 distributions = distributions, moderation = moderation),
            class = "mc_design")
}

#' @export
print.mc_design <- function(x, digits = 3, ...) {
  cat("Design of a study (", x$kind, "): ", paste(vapply(x$formulas, function(f) {
    paste(deparse(f, width.cutoff = 500L), collapse = "")
  }, ""), collapse = "; "), "\n", sep = "")
  for (eq in x$equations) {
    cat("  ", eq$outcome, ": standardized slopes ",
        paste(eq$predictors, format(eq$slopes, digits = digits), sep = " = ", collapse = ", "),
        "; R-squared ", format(population_rsq(x$sigma, eq), digits = digits), "\n", sep = "")
  }
  cat("  data: ", paste(names(x$distributions), unlist(x$distributions), sep = " ",
                        collapse = ", "), "\n", sep = "")
  invisible(x)
}

## step: checks -----------------------------------------------------------------

# The model of a design as a path system (one formula is a system of one
# equation), checked as mc_paths() checks it, without data.
design_system <- function(model) {
  if (inherits(model, "formula")) model <- list(model)
  if (!is.list(model) || length(model) == 0 ||
      !all(vapply(model, function(f) inherits(f, "formula") && length(f) == 3, logical(1)))) {
    stop("`model` must be a two-sided formula or a list of them, such as ",
         "list(m ~ x, y ~ m + x); not ", describe(model), ".", call. = FALSE)
  }
  variables <- unique(unlist(lapply(model, all.vars)))
  columns <- as.data.frame(stats::setNames(rep(list(numeric(0)), length(variables)), variables))
  system <- path_system(model, columns)
  system$formulas <- model
  system
}

population_correlation <- function(sigma) {
  if (!is.matrix(sigma) || !is.numeric(sigma) || nrow(sigma) != ncol(sigma) ||
      nrow(sigma) < 2 || !all(is.finite(sigma)) || !isSymmetric(unname(sigma))) {
    stop("`sigma` must be a finite symmetric numeric matrix of order 2 or more.", call. = FALSE)
  }
  names <- colnames(sigma)
  if (is.null(names) || anyDuplicated(names) || any(names == "")) {
    stop("`sigma` must name its variables (distinct column names).", call. = FALSE)
  }
  if (any(diag(sigma) <= 0)) {
    stop("`sigma` must have positive variances; ", quote_names(names[diag(sigma) <= 0]),
         " has not.", call. = FALSE)
  }
  R <- stats::cov2cor(sigma)
  refuse_indefinite(R, "sigma")
  dimnames(R) <- list(names, names)
  R
}

# The regressors' correlation matrix from NULL, one number or a matrix.
regressor_correlation <- function(cor, names) {
  k <- length(names)
  if (is.null(cor)) cor <- 0
  if (is.numeric(cor) && length(cor) == 1 && !is.matrix(cor)) {
    if (!is.finite(cor) || abs(cor) >= 1) {
      stop("`cor` must be a correlation strictly between -1 and 1, not ", describe(cor), ".",
           call. = FALSE)
    }
    R <- matrix(cor, k, k)
    diag(R) <- 1
  } else {
    if (!is.matrix(cor) || !is.numeric(cor) || !all(dim(cor) == k) || !all(is.finite(cor)) ||
        !isSymmetric(unname(cor)) || any(abs(diag(cor) - 1) > 1e-12)) {
      stop("`cor` must be NULL, one correlation, or a ", k, " x ", k, " correlation matrix ",
           "(unit diagonal, symmetric) of ", quote_names(names), ".", call. = FALSE)
    }
    if (!is.null(colnames(cor))) {
      refuse_unknown_variables(names, colnames(cor), "cor")
      cor <- cor[names, names]
    }
    R <- unname(cor)
  }
  refuse_indefinite(R, "cor")
  dimnames(R) <- list(names, names)
  R
}

refuse_indefinite <- function(R, arg) {
  values <- eigen(R, symmetric = TRUE, only.values = TRUE)$values
  if (min(values) <= 1e-10 * max(values)) {
    stop("`", arg, "` is not positive definite (its smallest eigenvalue is ",
         format(min(values), digits = 3), "): no population has these correlations.",
         call. = FALSE)
  }
}

refuse_unexplained <- function(explained, outcome) {
  if (!(explained < 1)) {
    stop("the slopes of `", outcome, "` imply an R-squared of ", format(explained, digits = 4),
         ", which leaves a residual variance of ", format(1 - explained, digits = 4),
         "; standardized slopes must explain less than all of the outcome's variance.",
         call. = FALSE)
  }
}

check_implied_rsq <- function(rsq, sigma, equation) {
  implied <- population_rsq(sigma, equation)
  if (!is.numeric(rsq) || length(rsq) != 1 || !is.finite(rsq) || abs(rsq - implied) > 1e-6) {
    stop("`rsq` must be the R-squared the slopes and correlations imply, ",
         format(implied, digits = 6), "; not ", describe(rsq), ". Change the slopes to change ",
         "R-squared.", call. = FALSE)
  }
}

population_rsq <- function(sigma, equation) {
  P <- equation$predictors
  if (length(P) == 0) return(0)
  drop(sigma[equation$outcome, P] %*% solve(sigma[P, P, drop = FALSE], sigma[P, equation$outcome]))
}

check_named_values <- function(x, arg) {
  if (!is.numeric(x) || length(x) == 0 || !all(is.finite(x)) || is.null(names(x)) ||
      any(names(x) == "") || anyDuplicated(names(x))) {
    stop("`", arg, "` must be a named vector of finite numbers, not ", describe(x), ".",
         call. = FALSE)
  }
}

check_variable_name <- function(name, arg, others) {
  if (!is.character(name) || length(name) != 1 || is.na(name) || name %in% others) {
    stop("`", arg, "` must be one name other than ", quote_names(others), ", not ",
         describe(name), ".", call. = FALSE)
  }
}

check_heteroskedasticity <- function(g) {
  if (!is.numeric(g) || length(g) != 1 || !is.finite(g) || g < 0) {
    stop("`heteroskedasticity` must be one number of 0 or more, not ", describe(g), ".",
         call. = FALSE)
  }
  g
}

refuse_unknown_variables <- function(variables, names, arg) {
  unknown <- setdiff(variables, names)
  if (length(unknown) > 0) {
    stop("the model's variable", if (length(unknown) > 1) "s", " ", quote_names(unknown),
         if (length(unknown) > 1) " are" else " is", " not in `", arg, "`.", call. = FALSE)
  }
}
