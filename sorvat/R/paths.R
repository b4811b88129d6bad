# Path models of observed variables: a recursive system of regressions whose
# effects (specific indirect, total indirect, direct, total) are functions of
# the joint covariance matrix of the system's variables. That matrix is drawn
# once, by the estimation of the regression of the system's last outcome on
# every other variable, so every covariance type, clusters, weights, missing
# values by FIML and pooled imputations serve the paths unchanged; each
# draw's equations are then solved on its covariance matrix, all draws of an
# equation in one call of the companion's statistics kernel.

#' Mediation: Monte Carlo intervals for the effects of a path model
#'
#' Standardized (or raw) specific indirect, total indirect, direct and total
#' effects of a recursive path model of observed variables, with each
#' equation's standardized slopes and R-squared, from one set of draws of
#' the joint covariance matrix of the model's variables.
#'
#' @details
#' **The model.** A system of linear regressions, each variable the outcome
#' of at most one of them, without cycles (a variable may not depend on
#' itself through other variables): simple mediation `list(m ~ x, y ~ m +
#' x)`, parallel mediators (`m1 ~ x`, `m2 ~ x`, `y ~ m1 + m2 + x`), serial
#' mediators (`m2 ~ m1 + x`), covariates in any equation, several
#' predictors and outcomes, and omitted paths (`y ~ m`, a full mediation).
#' An equation's terms are those of `lm()`: a factor predictor enters by
#' the dummies of its levels against its first (reference) level, named as
#' the model matrix names them (`typeprof` for level `prof` of `type`), and
#' each dummy is a predictor of its own, whose effects are those of that
#' level against the reference level; a transformed variable (`log(x)`,
#' `I(x^2)`) is a variable of its own, and a polynomial (`poly(x, 2)`) gives
#' a predictor per column. An outcome must be numeric, as it is or
#' transformed (`log(wages) ~ education`); a variable that an equation
#' explains enters the other equations as that outcome, not as another
#' function of it. A factor is named by its name in `covariates` (all its
#' dummies). Interactions are refused (see [mc_moderation()]). Rows with a
#' missing value of any of the model's variables are dropped, for every
#' equation alike, unless `missing = "fiml"`.
#'
#' **The draws.** The system's variables are put in the order of the system
#' (predictors before their outcomes), and the regression of the last
#' outcome on every other variable is estimated as by [mc_standardized()]
#' with the covariance `type`, `cluster`, `weights`, `missing` and
#' `auxiliary` given: its parameter row (slopes, residual variance, the
#' other variables' covariances) is one-to-one with the joint covariance
#' matrix of all the variables, so its draws are draws of that matrix. For
#' each draw every equation is solved by least squares on the drawn matrix
#' (maximum likelihood for a recursive model with uncorrelated
#' disturbances), and the effects are products and sums of the slopes along
#' the paths. The estimates are those of the sample covariance matrix: each
#' equation's standardized slopes equal those of `lm()` on standardized
#' data, and for a model without omitted paths they equal lavaan's
#' `standardizedSolution()` (`std.all`). With omitted paths lavaan
#' standardizes by the variances the model implies, which can differ from
#' the sample variances used here.
#'
#' **The effects.** For a predictor x and an outcome y: a specific indirect
#' effect per path from x to y through at least one mediator (the product
#' of the slopes along it), the total indirect effect (their sum), the
#' direct effect (the slope of x in y's equation, where x enters it) and the
#' total effect (direct plus total indirect). `scale` chooses their units:
#' `"standardized"` (the default) in standard deviations of x and of y
#' (lavaan's `std.all`); `"outcome"` per unit of x in standard deviations
#' of y, as recommended for a binary x (Hayes, 2022; lavaan's `std.lv`
#' with observed variables is the raw effect, not this); `"raw"` in the
#' data's units. Each draw converts with its own standard deviations. The
#' equations' standardized slopes (`"betastar m ~ x"`) and R-squared
#' (`"rsq m"`, its draws adjusted for the equation's slopes as for
#' [mc_standardized()]) are always standardized.
#'
#' With `proportion = TRUE` the proportion mediated, the total indirect
#' over the total effect, is added. It is a ratio: it is unstable, and its
#' interval is wide and can be wild, when the total effect is small against
#' its uncertainty (a warning says so when the total effect's interval at
#' the lowest level contains 0), it exceeds 1 or is negative when the
#' direct and indirect effects have opposite signs, and it needs large
#' samples (MacKinnon, 2008, reports samples of 500 and more for a stable
#' estimate); report it beside the effects, never alone.
#'
#' `effects` picks what is reported: `NULL` (the default) gives every
#' predictor that is not a covariate (a variable that is no outcome and is
#' not named in `covariates`) against every final outcome (a variable that
#' predicts none) that it reaches; labels such as `"x -> m -> y"` give that
#' specific indirect effect, and `"x -> y"` every effect of x on y (also on
#' a mediator, `"x -> m"`).
#'
#' **Observations that decide an interval.** Each equation's slopes have
#' the shares of their sampling variance that single observations carry
#' (`observation_shares`, each equation estimated on the rows of the draws
#' under `type`, as [mc_standardized()] of the equation gives them, its
#' terms named `"m ~ x"`). Where one carries more than a third, print() and
#' summary() name it, with its leverage, and give the intervals of that
#' slope and of every effect along it under `"hc3"` and `"hc0"` from the
#' same normals (`share_comparison`; see [mc_standardized()]); `glance()`
#' gives the largest share.
#'
#' **Validation.** `validation/paths.R` (38 cells of 400 replications:
#' a, b in {0, 0.14, 0.39}, n = 50 to 200, normal and skewed heteroskedastic
#' data, 20 clusters, 30% missing at random by FIML) measured the 95%
#' interval of the standardized indirect effect. The default covered 0.910
#' to 1.000 of the time (the percentile bootstrap 0.870 to 1.000, lavaan's
#' delta method 0.830 to 1.000, semTools' normal-theory draws 0.838 to
#' 1.000); its type I error was at most 0.0625 (on skewed data 0.010 to
#' 0.040, the bootstrap's 0.025 to 0.0625), and its power on skewed data
#' fell short of the bootstrap's (0.398 against 0.535 at a = b = 0.39,
#' n = 100): there the bootstrap's resamples were 18-19% narrower than the
#' true sampling spread of each path (so it undercovered, 0.890 to 0.927),
#' while the draws of the b path spread as far as the truth and those of
#' the a path 11% less far (`validation/paths-power.R`).
#' `type = "normal"` rejected a true zero up to 28% of the time on skewed
#' data. The README has the table.
#'
#' @param model The system of regressions: a list of two-sided formulas
#'   (such as `list(m ~ x, y ~ m + x)`) with `data`, or a list of `lm` fits
#'   of the same data (their `data`, `weights` and `subset` are taken from
#'   their calls and must be the same). A single formula or fit is a system
#'   of one equation.
#' @param data A data frame for the formulas; or a `mids` object of the mice
#'   package, for intervals pooled over its imputations (see
#'   [mc_standardized.mira()]).
#' @param effects `NULL`, or labels of the paths whose effects are wanted;
#'   see Details.
#' @param covariates `NULL`, or names of predictors that are controlled for
#'   only, whose effects are not reported by default: variables, terms
#'   (a factor by its name) or columns (a factor's dummy).
#' @param scale `"standardized"` (the default), `"outcome"` or `"raw"`: the
#'   units of the effects; see Details.
#' @param proportion Whether to add the proportion mediated of each
#'   predictor and outcome with an indirect effect; `FALSE` by default (see
#'   its caveats in Details).
#' @param contrasts `NULL`, or a named list of contrasts of the effects
#'   reported, each two of their labels as [coef()] names them, the first
#'   minus the second: `list(m1_vs_m2 = c("indirect x -> m1 -> y",
#'   "indirect x -> m2 -> y"))` gives the statistic `"contrast m1_vs_m2"`,
#'   each draw's difference, in the units of the effects (on the raw scale,
#'   compare effects of the same predictor and outcome).
#' @param ... Arguments of [mc_standardized()] for the estimation and the
#'   draws: `draws`, `type`, `level`, `seed`, `cluster`, `weights`,
#'   `subset`, `na.action`, `distribution`, `missing`, `auxiliary`. For a
#'   list of fits, `weights` and `subset` come from the fits.
#' @param group,reference `NULL`, or a column name of the data (or a factor
#'   with a value for each row) whose groups are each given the path model
#'   on their own, with the differences of every effect between groups
#'   (every pair, or each group against the level `reference`): a result
#'   of class `"mc_groups"` (see [mc_group_methods]) that holds each
#'   group's path model. The standardization is within groups, and each
#'   group draws from a seed of its own; see `group` in [mc_standardized()].
#' @return A result of class `c("mc_paths", "mc_standardized")` with every
#'   component described in [mc_standardized()] (of the regression of the
#'   last outcome on every other variable, whose half-vectors `vech` are
#'   those of the joint covariance matrix) and `paths`, the model:
#'   * `table`, the path table: a data frame with a row per statistic, in
#'     the order of the result's statistics, in the manner of lavaan's
#'     parameter table: `label` (the statistic's name, as in `coef()`:
#'     `"indirect x -> m -> y"`, `"total x -> y"`, `"betastar m ~ x"`,
#'     `"rsq m"`), `term` (`"x -> m -> y"`, `"x -> y"`, `"m ~ x"`, `"m"`),
#'     `kind` (the kind of statistic: `"indirect"`, `"total indirect"`,
#'     `"direct"`, `"total"`, `"proportion mediated"`, `"betastar"` for an
#'     equation's standardized slope, `"rsq"` for its R-squared), `lhs` (the
#'     outcome), `op` (`":="` for an effect, `"~"` for a slope, `"r2"` for an
#'     R-squared), `rhs` (the predictor; the outcome for an R-squared), and
#'     `paths`, a list column: for each row the paths (vectors of variables
#'     from the predictor to the outcome) whose products of slopes it sums
#'     (one for a specific indirect effect or a slope, every path of the
#'     pair for a total effect, none for an R-squared) and `of`, a list
#'     column: for a contrast (kind `"contrast"`, `lhs` its name, `rhs` its
#'     expression), the labels of the two effects it subtracts;
#'   * `variables`, in the order of the rows and columns of the draws'
#'     covariance matrices (`vech`);
#'   * `equations`, each with its `outcome` and `predictors`, predictors
#'     before their outcomes;
#'   * `exogenous`, the variables that are no outcome; `covariates`; `scale`.
#'
#'   The edges of the diagram are the rows with `op == "~"`, the effects
#'   those with `op == ":="`. Statistics are chosen by their label or term
#'   (`confint(res, "x -> m")` gives the effects of x on m, `confint(res,
#'   "m ~ x")` the slope) or by kind. `tidy()` gives the table's `lhs`,
#'   `op` and `rhs` and, for a specific indirect effect, its mediators
#'   (`via`, joined by `" -> "`) beside every result's columns. All the
#'   methods of [mc_methods] apply, and [mc_table()], [update()] and
#'   `plot(type = "diagram")`, a path diagram with the standardized slopes
#'   and their intervals on its arrows.
#' @references
#' Hayes, A. F. (2022). *Introduction to mediation, moderation, and
#' conditional process analysis* (3rd ed.). Guilford Press.
#'
#' MacKinnon, D. P. (2008). *Introduction to statistical mediation
#' analysis*. Erlbaum.
#'
#' Preacher, K. J., & Selig, J. P. (2012). Advantages of Monte Carlo
#' confidence intervals for indirect effects. *Communication Methods and
#' Measures*, 6, 77-98.
#' @seealso [mc_moderation()] for simple slopes of an interaction;
#'   [mc_standardized()] for the estimation and its types.
#' @export
#' @examples
#' # x -> m -> y with a covariate c
#' set.seed(1)
#' d <- data.frame(x = rnorm(200), c = rnorm(200))
#' d$m <- 0.4 * d$x + 0.2 * d$c + rnorm(200)
#' d$y <- 0.3 * d$m + 0.2 * d$x + 0.2 * d$c + rnorm(200)
#' res <- mc_paths(list(m ~ x + c, y ~ m + x + c), data = d, covariates = "c",
#'                 draws = 5000, seed = 1, level = 0.95)
#' res
#' confint(res, "indirect")
#' tidy(res, conf.int = TRUE)
#' # effects in standard deviations of y per unit of x, and one path only
#' mc_paths(list(m ~ x + c, y ~ m + x + c), data = d, scale = "outcome",
#'          effects = "x -> m -> y", draws = 5000, seed = 1, level = 0.95)
#' # the path model in each of two groups, and their differences
#' d$g <- rep(c("a", "b"), 100)
#' mc_paths(list(m ~ x, y ~ m + x), data = d, group = "g", draws = 2000, seed = 1)
mc_paths <- function(model, data = NULL, effects = NULL, covariates = NULL,
                     scale = c("standardized", "outcome", "raw"), proportion = FALSE,
                     contrasts = NULL, ..., group = NULL, reference = NULL) {
  scale <- check_choice(scale, c("standardized", "outcome", "raw"), "scale")
  check_flag(proportion, "proportion")
  call <- match.call()
  given <- system_formulas(model, call$data)
  frame <- if (!is.null(given$data)) given$data else data
  system <- path_system(given$formulas, system_columns(frame))
  covariates <- covariate_columns(covariates, system)
  check_path_count(system)
  table <- path_table(system, effects, covariates, proportion, contrasts)
  dots <- match.call(expand.dots = FALSE)$...
  env <- parent.frame()
  group_expr <- substitute(group)
  group <- forced_group(group, group_expr)
  request_of <- function(frame) {
    request <- joint_request(..., system = system, given = given, frame = frame,
                             formula_env = environment(given$formulas[[1]]), dots = dots,
                             env = env)
    check_paths_cost(table, request)
    request
  }
  model <- list(table = table, variables = system$draw_order, equations = system$equations,
                exogenous = system$exogenous, covariates = covariates, scale = scale)
  result_of <- function(request) {
    stage <- mc_stage(request)
    statistics <- path_statistics(model, stage$model)
    res <- finite_result(path_shared(request, stage, model), stage$draws$unusable,
                         statistics$draws, statistics$estimates, table_labels(table),
                         path_title(scale), call, class = "mc_paths",
                         fields = list(paths = model))
    if (proportion) warn_unstable_proportion(res)
    res
  }
  if (is.null(group)) {
    if (!is.null(reference)) stop("`reference` needs `group`.", call. = FALSE)
    return(result_of(request_of(frame)))
  }
  if (!is.data.frame(frame)) {
    stop("`group` needs the data: `data` must be a data frame.", call. = FALSE)
  }
  group_run(frame, group, group_expr, reference, all.vars(system$formula),
            passed_seed(..., dots = dots), request_of, result_of, call)
}

## step: the system -----------------------------------------------------------

# The formulas of the system, and for lm fits the data, weights and subset
# of their calls (which must agree), evaluated where the fits were made.
system_formulas <- function(model, data_expr) {
  if (inherits(model, "formula") || inherits(model, "lm")) model <- list(model)
  if (!is.list(model) || length(model) == 0) {
    stop("`model` must be a list of two-sided formulas (such as list(m ~ x, y ~ m + x)) or ",
         "of lm fits, not ", describe(model), ".", call. = FALSE)
  }
  fits <- vapply(model, inherits, logical(1), "lm")
  formulas <- vapply(model, function(f) inherits(f, "formula") && length(f) == 3, logical(1))
  if (all(formulas)) return(list(formulas = model))
  if (!all(fits)) {
    bad <- which(!(fits | formulas))[1]
    stop("`model` must hold only two-sided formulas or only lm fits; element ", bad, " is ",
         describe(model[[bad]]), ".", call. = FALSE)
  }
  if (!is.null(data_expr)) {
    stop("a system of lm fits takes its data from the fits; give `data` only with formulas.",
         call. = FALSE)
  }
  calls <- lapply(model, stats::getCall)
  part <- function(name) vapply(calls, function(cl) paste(deparse(cl[[name]]), collapse = ""), "")
  for (name in c("data", "weights", "subset")) {
    if (length(unique(part(name))) > 1) {
      stop("the lm fits of `model` must share their `", name, "`; they give ",
           paste(unique(part(name)), collapse = ", "), ".", call. = FALSE)
    }
  }
  if (is.null(calls[[1]]$data)) {
    stop("the lm fits of `model` must have been fitted with `data =`, from which the system ",
         "is estimated.", call. = FALSE)
  }
  data <- eval(calls[[1]]$data, environment(stats::formula(model[[1]])))
  list(formulas = lapply(model, stats::formula), data = data,
       weights = calls[[1]]$weights, subset = calls[[1]]$subset)
}

# The columns of the data the system's variables are looked up in: a data
# frame's, or the first imputation's of a mids object.
system_columns <- function(data) {
  if (inherits(data, "mids")) return(data$data)
  if (!is.data.frame(data)) {
    stop("`data` must be a data frame (or a mids object of imputations), not ", describe(data),
         ".", call. = FALSE)
  }
  data
}

# The checked system: each equation's outcome and predictors, the
# columns of its terms (a factor's dummies, a polynomial's columns, a
# transformed variable such as log(x) as a column of its own), the columns
# in an order where every predictor comes before its outcome (the
# predictors that are no outcome first, in the order they appear), the
# edges predictor -> outcome, the terms of each column, and the formula of
# the joint regression whose draws are those of the columns' covariance
# matrix.
path_system <- function(formulas, data) {
  equations <- lapply(seq_along(formulas), function(i) equation_of(formulas[[i]], i))
  outcomes <- vapply(equations, `[[`, "", "outcome")
  if (anyDuplicated(outcomes)) {
    stop("each variable must be the outcome of one equation only; `",
         outcomes[duplicated(outcomes)][1], "` is the outcome of ",
         sum(outcomes == outcomes[duplicated(outcomes)][1]), ".", call. = FALSE)
  }
  outcome_terms <- vapply(equations, `[[`, "", "term")
  terms <- unique(c(unlist(lapply(equations, `[[`, "terms")), outcome_terms))
  check_outcome_functions(terms, outcome_terms)
  columns <- path_term_columns(terms, outcomes, data)
  equations <- lapply(equations, function(eq) {
    predictors <- unlist(columns[eq$terms], use.names = FALSE)
    if (eq$outcome %in% predictors) {
      stop("equation ", eq$index, " of `model` has `", eq$outcome, "` on both sides.",
           call. = FALSE)
    }
    list(outcome = eq$outcome, predictors = predictors)
  })
  variables <- unique(c(unlist(lapply(equations, `[[`, "predictors")), outcomes))
  edges <- do.call(rbind, lapply(equations, function(eq) {
    cbind(from = eq$predictors, to = rep(eq$outcome, length(eq$predictors)))
  }))
  order <- topological_order(variables, edges, outcomes)
  last <- order[length(order)]
  # each term once, in the order of its first column
  term_of <- stats::setNames(rep(seq_along(terms), lengths(columns)),
                             unlist(columns, use.names = FALSE))
  joint_terms <- unique(term_of[setdiff(order, last)])
  list(variables = order, equations = equations[order(match(outcomes, order))], edges = edges,
       exogenous = setdiff(order, outcomes), columns = columns,
       draw_order = c(last, unlist(columns[joint_terms], use.names = FALSE)),
       formula = stats::reformulate(terms[joint_terms],
                                    response = str2lang(outcome_terms[match(last, outcomes)])))
}

# A variable that is the outcome of an equation enters the others as that
# outcome: a function of it (log(m) where m is an outcome) or the variable
# of a transformed outcome (wages beside log(wages)) would be a column apart
# from it, through which no effect runs.
check_outcome_functions <- function(terms, outcome_terms) {
  inner <- unique(unlist(lapply(outcome_terms, function(t) all.vars(str2lang(t)))))
  bad <- vapply(setdiff(terms, outcome_terms), function(t) {
    any(all.vars(str2lang(t)) %in% inner)
  }, logical(1))
  if (any(bad)) {
    stop("a variable that an equation explains enters the other equations as that outcome ",
         "(", quote_names(gsub("`", "", outcome_terms)), "); ",
         quote_names(gsub("`", "", names(bad)[bad])), if (sum(bad) > 1) " are" else " is",
         " another function of it. Make the outcome itself that function.", call. = FALSE)
  }
}

# The columns of each term (named by the term, without backticks) as the
# model matrix has them, from the data's first rows; an outcome must be one
# numeric column.
path_term_columns <- function(terms, outcomes, data) {
  unknown <- setdiff(unique(unlist(lapply(terms, function(t) all.vars(str2lang(t))))),
                     names(data))
  if (length(unknown) > 0) {
    stop("the model's variable", if (length(unknown) > 1) "s", " ", quote_names(unknown),
         if (length(unknown) > 1) " are" else " is", " not in `data`.", call. = FALSE)
  }
  frame <- stats::model.frame(stats::reformulate(terms), data, na.action = stats::na.pass)
  plain <- gsub("`", "", terms)
  for (i in which(plain %in% outcomes)) {
    value <- frame[[i]]
    if (!is.numeric(value) || NCOL(value) != 1) {
      stop("the outcome of an equation must be a numeric variable (or a function of one, ",
           "such as log(x)); `", plain[i], "` is not.", call. = FALSE)
    }
    refuse_constant_outcome(value, plain[i], paste(" of equation", match(plain[i], outcomes)))
  }
  mm <- stats::model.matrix(stats::reformulate(terms), frame)
  assign <- attr(mm, "assign")
  names_of <- gsub("`", "", colnames(mm))
  stats::setNames(lapply(seq_along(terms), function(i) names_of[assign == i]), plain)
}

# An equation's outcome (a variable or a function of one, as its text) and
# the labels of its terms; an interaction is refused.
equation_of <- function(formula, i) {
  outcome <- gsub("`", "", paste(deparse(formula[[2]]), collapse = ""))
  info <- stats::terms(formula)
  labels <- attr(info, "term.labels")
  if (length(all.vars(formula[[2]])) != 1) {
    # a function of several variables: a column of the data made first
    written <- paste(deparse(formula[[2]]), collapse = "")
    column <- gsub("^_+|_+$", "", gsub("[^[:alnum:]]+", "_", written))
    stop("equation ", i, " of `model` (", deparse(formula), ") has ", written, " as its ",
         "outcome; an outcome is one variable, as it is or transformed (log(y)): make it a ",
         "column first (data$", column, " <- ", written, ") and name that column in the ",
         "equations.", call. = FALSE)
  }
  if (length(labels) == 0) {
    stop("equation ", i, " of `model` (", deparse(formula), ") has no predictor.", call. = FALSE)
  }
  if (attr(info, "intercept") != 1) {
    stop("equation ", i, " of `model` (", deparse(formula), ") must keep its intercept.",
         call. = FALSE)
  }
  products <- labels[attr(info, "order") > 1]
  if (length(products) > 0) {
    stop("the equations of a path model take no interactions; equation ", i, " has ",
         quote_names(products), ". See mc_moderation() for the simple slopes of an ",
         "interaction.", call. = FALSE)
  }
  list(outcome = outcome, term = paste(deparse(formula[[2]]), collapse = ""), terms = labels,
       index = i)
}

# The variables ordered so that every predictor comes before its outcome;
# an error naming a cycle where there is none such order.
topological_order <- function(variables, edges, outcomes) {
  placed <- setdiff(variables, outcomes)
  left <- outcomes
  while (length(left) > 0) {
    ready <- left[vapply(left, function(v) all(edges[edges[, "to"] == v, "from"] %in% placed),
                         logical(1))]
    if (length(ready) == 0) stop(cycle_message(edges, left), call. = FALSE)
    placed <- c(placed, ready)
    left <- setdiff(left, ready)
  }
  placed
}

# "the model is not recursive: m -> y -> m is a cycle", for the first cycle
# among the variables still unplaced (each has a predictor among them).
cycle_message <- function(edges, left) {
  inner <- edges[edges[, "from"] %in% left & edges[, "to"] %in% left, , drop = FALSE]
  walk <- left[1]
  repeat {
    step <- inner[inner[, "to"] == walk[1], "from"][1]
    if (step %in% walk) {
      walk <- c(step, walk[seq_len(match(step, walk))])
      break
    }
    walk <- c(step, walk)
  }
  paste0("the model must be recursive, without feedback; ", paste(walk, collapse = " -> "),
         " is a cycle.")
}

# The columns of the covariates, named as variables or terms (a factor by
# its name: all its dummies) or as columns, among the predictors that are no
# outcome.
covariate_columns <- function(covariates, system) {
  if (is.null(covariates)) return(NULL)
  exogenous_terms <- names(system$columns)[vapply(system$columns, function(cols) {
    all(cols %in% system$exogenous)
  }, logical(1))]
  known <- union(exogenous_terms, system$exogenous)
  if (!is.character(covariates) || !all(covariates %in% known)) {
    stop("`covariates` must name predictors of the model that are the outcome of no equation ",
         "(", quote_names(known), "), not ",
         if (is.character(covariates)) quote_names(setdiff(covariates, known)) else
           describe(covariates), ".", call. = FALSE)
  }
  unique(unlist(lapply(covariates, function(v) {
    if (v %in% exogenous_terms) system$columns[[v]] else v
  }), use.names = FALSE))
}

## step: the path table -------------------------------------------------------

# Every path from `from` to `to` along the edges, as vectors of variables.
paths_between <- function(edges, from, to) {
  if (from == to) return(list(to))
  nexts <- edges[edges[, "from"] == from, "to"]
  unlist(lapply(nexts, function(v) lapply(paths_between(edges, v, to), function(p) c(from, p))),
         recursive = FALSE)
}

# The path table: a row per statistic of the result, in the order of its
# draws (the effects chosen, then each equation's slopes and R-squared),
# with the statistic's name (`label`), its `term` and `kind`, lavaan's
# `lhs`, `op` and `rhs` (an effect of x on y is y := x, a slope y ~ x, an
# R-squared y r2 y), and `paths`, the paths of variables whose products it
# sums. Built once; the statistics, the labels, the methods, the table and
# the diagram read it.
path_table <- function(system, effects, covariates, proportion, contrasts = NULL) {
  outcomes <- vapply(system$equations, `[[`, "", "outcome")
  candidates <- effect_rows(system, proportion)
  chosen <- candidates[chosen_effects(candidates, system, effects, covariates), , drop = FALSE]
  to <- rep(outcomes, vapply(system$equations, function(eq) length(eq$predictors), 1))
  from <- unlist(lapply(system$equations, `[[`, "predictors"))
  slopes <- table_rows(term = paste(to, "~", from), kind = "betastar", lhs = to, op = "~",
                       rhs = from, paths = lapply(seq_along(to), function(i) list(c(from[i], to[i]))))
  rsq <- table_rows(term = outcomes, kind = "rsq", lhs = outcomes, op = "r2", rhs = outcomes,
                    paths = rep(list(list()), length(outcomes)))
  bind_table_rows(chosen, contrast_rows(contrasts, chosen), slopes, rsq)
}

# Rows of the path table; `paths` a list with an element per row, and `of`
# (for contrasts) the labels of the two effects each row subtracts.
table_rows <- function(term, kind, lhs, op, rhs, paths,
                       of = rep(list(character(0)), length(term))) {
  rows <- data.frame(label = paste(kind, term), term = term, kind = kind, lhs = lhs, op = op,
                     rhs = rhs, stringsAsFactors = FALSE)
  rows$paths <- lapply(paths, function(p) lapply(p, unname))
  rows$of <- of
  rows
}

bind_table_rows <- function(...) {
  parts <- Filter(Negate(is.null), list(...))
  lists <- c("paths", "of")
  rows <- do.call(rbind, lapply(parts, function(p) p[setdiff(names(p), lists)]))
  for (column in lists) rows[[column]] <- unlist(lapply(parts, `[[`, column), recursive = FALSE)
  rownames(rows) <- NULL
  rows
}

# The rows of user-defined contrasts of the effects reported: each named
# element of `contrasts` two labels of effects (as coef() names them), the
# first minus the second, in the units of the effects.
contrast_rows <- function(contrasts, effects) {
  if (is.null(contrasts)) return(NULL)
  labels <- effects$label[effects$kind %in% c("indirect", "total indirect", "direct", "total")]
  pair <- function(x) is.character(x) && length(x) == 2 && all(x %in% labels) && x[1] != x[2]
  if (!is.list(contrasts) || length(contrasts) == 0 || is.null(names(contrasts)) ||
      anyNA(names(contrasts)) || any(names(contrasts) == "") ||
      anyDuplicated(names(contrasts)) || !all(vapply(contrasts, pair, logical(1)))) {
    stop("`contrasts` must be NULL or a list of distinctly named pairs of effects reported, ",
         "the first minus the second, such as list(difference = c(\"", labels[1], "\", \"",
         labels[length(labels)], "\")), among ", paste0("\"", labels, "\"", collapse = ", "),
         ".", call. = FALSE)
  }
  # lavaan's way of writing a defined parameter: the name := its expression
  table_rows(names(contrasts), "contrast", lhs = names(contrasts), op = ":=",
             rhs = unname(vapply(contrasts, paste, "", collapse = " - ")),
             paths = rep(list(list()), length(contrasts)), of = unname(lapply(contrasts, unname)))
}

# Every effect of the model, of each variable on each outcome it reaches: a
# specific indirect effect per path through mediators, the total indirect
# effect (with any), the direct effect (with the edge), the total effect,
# and with `proportion` the proportion mediated (with an indirect effect).
effect_rows <- function(system, proportion) {
  # the outcomes in the order of the equations given
  pairs <- expand.grid(from = system$variables, to = unique(system$edges[, "to"]),
                       stringsAsFactors = FALSE)
  parts <- lapply(seq_len(nrow(pairs)), function(i) {
    from <- pairs$from[i]
    to <- pairs$to[i]
    paths <- if (from != to) paths_between(system$edges, from, to) else list()
    if (length(paths) == 0) return(NULL)
    indirect <- Filter(function(p) length(p) > 2, paths)
    direct <- Filter(function(p) length(p) == 2, paths)
    pair <- paste(from, "->", to)
    kinds <- c(rep("indirect", length(indirect)), if (length(indirect) > 0) "total indirect",
               if (length(direct) > 0) "direct", "total",
               if (proportion && length(indirect) > 0) "proportion mediated")
    terms <- c(vapply(indirect, paste, "", collapse = " -> "),
               rep(pair, length(kinds) - length(indirect)))
    sums <- c(lapply(indirect, list), if (length(indirect) > 0) list(indirect),
              if (length(direct) > 0) list(direct), list(paths),
              if (proportion && length(indirect) > 0) list(paths))
    table_rows(terms, kinds, to, ":=", from, sums)
  })
  do.call(bind_table_rows, Filter(Negate(is.null), parts))
}

# The rows of the effects to report: by default those of every predictor
# that is not a covariate on every final outcome it reaches; else those
# whose term is a label of `effects` (a specific indirect effect), or whose
# predictor and outcome it names (every effect of the pair), labels
# written with any spacing around "->".
chosen_effects <- function(candidates, system, effects, covariates) {
  if (is.null(effects)) {
    sinks <- setdiff(vapply(system$equations, `[[`, "", "outcome"), system$edges[, "from"])
    chosen <- which(candidates$rhs %in% setdiff(system$exogenous, covariates) &
                      candidates$lhs %in% sinks)
    if (length(chosen) == 0) {
      stop("no predictor other than the covariates reaches a final outcome; give `effects`.",
           call. = FALSE)
    }
    return(chosen)
  }
  if (!is.character(effects) || length(effects) == 0 || anyNA(effects)) {
    stop("`effects` must be NULL or labels of paths such as \"x -> m -> y\", not ",
         describe(effects), ".", call. = FALSE)
  }
  pairs <- paste(candidates$rhs, "->", candidates$lhs)
  spaced <- function(label) gsub("\\s*->\\s*", " -> ", trimws(label))
  unique(unlist(lapply(effects, function(label) {
    rows <- which(pairs == spaced(label) |
                    (candidates$kind == "indirect" & candidates$term == spaced(label)))
    if (length(rows) == 0) {
      known <- unique(c(pairs, candidates$term))
      stop("`effects` label \"", label, "\" is not an effect of the model; its effects are ",
           paste0("\"", utils::head(known, 12), "\"", collapse = ", "),
           if (length(known) > 12) ", ...", " (a predictor and an outcome for all their ",
           "effects, a path through mediators for one).", call. = FALSE)
    }
    rows
  })))
}

# The labels of the result's statistics, from the path table.
table_labels <- function(table) statistic_labels(table$term, table$kind, name = table$label)

## step: the estimation -------------------------------------------------------

# The request of the regression of the system's last variable on every
# other one (its draws are those of the joint covariance matrix), with the
# user's arguments for the estimation and the draws (`dots`, as written,
# and `...`), as mc_standardized() takes them for a formula in `frame`
# (the arguments of the fit evaluated in `env`), or for imputations, a mids
# object. Its estimations under the types compared serve the comparison of
# the equations' slopes (see path_shared()).
joint_request <- function(..., system, given, frame, formula_env, dots, env) {
  formula <- system$formula
  environment(formula) <- formula_env
  if (inherits(frame, "mids")) {
    passed <- passed_arguments(..., dots = dots, method = mc_standardized.mids,
                               what = "a mids object", share_comparison = NULL)
    return(pooled_request(imputation_fits(frame, formula), passed$settings))
  }
  passed <- passed_arguments(..., dots = dots, method = mc_standardized.formula,
                             what = "a formula", share_comparison = NULL)
  # a system of lm fits has the weights and subset of their calls
  fit_arguments <- if (is.null(given$data)) passed$fit else
    Filter(Negate(is.null), given[c("weights", "subset")])
  formula_request(formula, frame, fit_arguments, env, passed$settings)
}

## step: the statistics -------------------------------------------------------

# Draws and estimates of the statistics of the path table's rows, from the
# half-vectors of the joint covariance matrix on the unit-variance scale.
path_statistics <- function(model, base) {
  of <- function(vech_rows) table_values(model, vech_rows, base)
  list(draws = of(base$vech), estimates = of(matrix(vech(base$unit_sigma), 1))[1, ])
}

# The values of each row of the path table on half-vectors of the joint
# covariance matrix (a row each): a slope or an effect is the sum of the
# products of the slopes along its paths, an effect put in the units of
# `scale` with each half-vector's own standard deviations; the proportion
# mediated is the indirect paths' share of that sum.
table_values <- function(model, vech_rows, base) {
  solved <- solve_equations(model, vech_rows, base)
  along <- function(path) {
    Reduce(`*`, lapply(seq_len(length(path) - 1), function(i) {
      solved$slopes[, paste(path[i + 1], "~", path[i])]
    }))
  }
  summed <- function(paths) Reduce(`+`, lapply(paths, along))
  sds <- sqrt(vech_rows[, diag(vech_positions(length(model$variables))), drop = FALSE]) *
    rep(base$scales, each = nrow(vech_rows))
  colnames(sds) <- model$variables
  units <- function(from, to) {
    switch(model$scale, standardized = 1, outcome = 1 / sds[, from],
           raw = sds[, to] / sds[, from])
  }
  table <- model$table
  values <- matrix(vapply(seq_len(nrow(table)), function(i) {
    paths <- table$paths[[i]]
    switch(table$kind[i], rsq = solved$rsq[, table$lhs[i]], betastar = summed(paths),
           `proportion mediated` = summed(Filter(function(p) length(p) > 2, paths)) /
             summed(paths),
           contrast = numeric(nrow(vech_rows)),
           summed(paths) * units(table$rhs[i], table$lhs[i]))
  }, numeric(nrow(vech_rows))), nrow(vech_rows))
  # a contrast is the difference of two effects' values
  for (i in which(table$kind == "contrast")) {
    of <- match(table$of[[i]], table$label)
    values[, i] <- values[, of[1]] - values[, of[2]]
  }
  values
}

# Each equation solved on every half-vector at once by the statistics
# kernel: the standardized slopes (a column per edge "m ~ x") and the
# R-squared (a column per equation's outcome, adjusted for its slopes by
# that equation's sample size of R-squared as the draws of mc_standardized()
# are; not the sample's single row).
solve_equations <- function(model, vech_rows, base) {
  positions <- vech_positions(length(model$variables))
  solved <- lapply(model$equations, function(eq) {
    index <- match(c(eq$outcome, eq$predictors), model$variables)
    pairs <- vech_pairs(length(index))
    columns <- positions[cbind(index[pairs[, 1]], index[pairs[, 2]])]
    stats <- sorvatkernels::standardized_statistics(vech_rows[, columns, drop = FALSE],
                                                    length(index))
    k <- length(eq$predictors)
    rsq <- stats[, k + 1]
    if (nrow(vech_rows) > 1) rsq <- adjusted_rsq(rsq, equation_rsq_n(base, index, columns), k)
    slopes <- stats[, seq_len(k), drop = FALSE]
    colnames(slopes) <- paste(eq$outcome, "~", eq$predictors)
    list(slopes = slopes, rsq = matrix(rsq, ncol = 1, dimnames = list(NULL, eq$outcome)))
  })
  list(slopes = do.call(cbind, lapply(solved, `[[`, "slopes")),
       rsq = do.call(cbind, lapply(solved, `[[`, "rsq")))
}

# The sample size R-squared of the equation of the joint matrix's variables
# `index` (outcome first; `columns` their half-vector's positions) is
# adjusted by: the call's, or under missing = "fiml" the equation's own
# effective n (see rsq_effective_n()), which its outcome's missing values
# decide, as mc_standardized() of that equation with the system's other
# variables as auxiliaries has it.
equation_rsq_n <- function(base, index, columns) {
  acov <- base$missing_data$acov
  if (is.null(acov)) return(rsq_sample_size(base))
  n <- base$n
  rsq_effective_n(base$unit_sigma[index, index, drop = FALSE] * (n - 1) / n,
                  acov[columns, columns, drop = FALSE], n)
}

## step: what decides the intervals ------------------------------------------

# The shared part of a path model's result: the stage's, with the shares of
# each equation's slopes (equation_shares()) and, where one observation
# decides a slope, the intervals of that slope and of the effects along it
# under the types compared (see analysis_comparison()).
path_shared <- function(request, stage, model) {
  shared <- stage$model
  shares <- equation_shares(request, stage, model)
  shared["observation_shares"] <- list(shares)
  decided <- unique(shares$term[shares$share > large_share])
  table <- model$table
  along <- vapply(seq_len(nrow(table)), function(i) {
    edges <- unlist(lapply(table$paths[[i]], function(path) {
      paste(path[-1], "~", path[-length(path)])
    }))
    table$kind[i] != "rsq" && any(edges %in% decided)
  }, logical(1))
  shared["share_comparison"] <- list(analysis_comparison(
    request, stage, shares, table$label[along],
    function(drawn) table_values(model, drawn$analysed, stage$model)[, along, drop = FALSE]))
  shared
}

# The largest shares of the sampling variance of each equation's slopes
# that one observation carries (see observation_shares()), under the
# call's type: each equation estimated on the rows of the draws (the one of
# the last outcome on every other variable is the stage's estimation), the
# term of a slope as the path table names it ("m ~ x"). Under
# missing = "fiml" the system's other variables stay in the saturated model
# as auxiliaries. NULL for types without shares, and for imputations.
equation_shares <- function(request, stage, model) {
  input <- request$input
  if (!input$kind %in% c("lm", "missing")) return(NULL)
  shares <- lapply(model$equations, function(eq) {
    joint <- eq$outcome == input$names[1] && setequal(eq$predictors, input$names[-1])
    of_equation <- if (joint) {
      # in the order of the equation's predictors
      joint_shares <- stage$estimation$observation_shares
      joint_shares[order(match(joint_shares$term, eq$predictors)), , drop = FALSE]
    } else {
      sub <- equation_input(input, eq)
      input_kinds[[sub$kind]]$estimation(sub, request$type, FALSE)$observation_shares
    }
    if (!is.null(of_equation)) of_equation$term <- paste(eq$outcome, "~", of_equation$term)
    of_equation
  })
  shares <- do.call(rbind, shares)
  if (!is.null(shares)) rownames(shares) <- NULL
  shares
}

# The input of one equation, from the input of the draws.
equation_input <- function(input, eq) {
  columns <- match(c(eq$outcome, eq$predictors), input$names)
  terms <- stats::setNames(as.list(seq_along(eq$predictors)), eq$predictors)
  if (input$kind == "lm") {
    return(new_input("lm", z = input$z[, columns, drop = FALSE], names = input$names[columns],
                     w = input$w, standardize = "columns", refit = NULL, cluster = input$cluster,
                     rows = input$rows, terms = terms, na_dropped = input$na_dropped))
  }
  others <- setdiff(seq_len(ncol(input$z)), columns)
  new_input("missing", z = input$z[, c(columns, others), drop = FALSE],
            names = input$names[columns], auxiliary = c(input$names, input$auxiliary)[others],
            em = input$em, terms = terms, cluster = input$cluster, na_dropped = input$na_dropped,
            patterns = pattern_count(is.na(input$z[, columns, drop = FALSE])),
            saturated_patterns = input$saturated_patterns)
}

path_title <- function(scale) {
  paste0("the effects of a path model (", path_scale_words(scale), ")")
}

# A proportion of a total effect whose interval holds 0 is a ratio with a
# denominator that can be near zero: say so for each such total.
warn_unstable_proportion <- function(res) {
  shares <- statistics_of_kind(res$labels, "proportion mediated")
  totals <- statistics_of_kind(res$labels, "total", res$labels$term[shares])
  bounds <- result_bounds(res, min(res$level), totals)
  near_zero <- bounds[, 1] <= 0 & bounds[, 2] >= 0
  if (!any(near_zero)) return(invisible())
  warning("the ", 100 * min(res$level), "% interval of the total effect of ",
          paste0("\"", res$labels$term[totals][near_zero], "\"", collapse = ", "),
          " contains 0, so the proportion mediated divides by totals near zero: its draws ",
          "and interval are unstable and not to be read as a share.", call. = FALSE)
}

# The system in the print-out's header: "path model m ~ x; y ~ m + x".
system_words <- function(system) {
  paste("path model", paste(vapply(system$equations, function(eq) {
    paste(eq$outcome, "~", paste(eq$predictors, collapse = " + "))
  }, ""), collapse = "; "))
}
