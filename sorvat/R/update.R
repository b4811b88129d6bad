# update() of a result: its call, changed, evaluated again. The call is run
# through the package's namespace, so that results made by
# sorvat::mc_standardized() update without the package attached.

# The functions whose results update() can remake.
updatable <- c("mc_standardized", "mc_differences", "mc_delta_rsq", "mc_function",
               "mc_dominance", "mc_relative_weights", "mc_paths", "mc_moderation")

# Arguments that belong to the fit of an lm object rather than to
# mc_standardized(): update() hands them on to the fit.
fit_arguments <- c("data", "weights", "subset", "na.action")

#' Update and re-run a Monte Carlo result
#'
#' Changes the call that made a result and evaluates it again, as
#' [stats::update()] does for model fits: with a new model formula, new data,
#' a new `type` or any other argument. The call is evaluated in the caller's
#' frame through the package's namespace, so a result made by
#' `sorvat::mc_standardized()` updates without the package attached.
#'
#' For a result of [mc_standardized()] on a formula, `formula.` updates the
#' formula (`. ~ . + qsec`) and `data`, `weights`, `subset` and `na.action`
#' replace those of the call. For a result on an `lm` fit they update the fit
#' (as `update(fit, formula., data = )` would), which is then refitted on the
#' way. Results of [mc_differences()], [mc_delta_rsq()], [mc_function()],
#' [mc_dominance()] and [mc_relative_weights()] take new values of their own
#' arguments (`type = "II"`, say); a new
#' formula applies only to results of [mc_standardized()] on a formula or an
#' `lm` fit.
#'
#' @param object A result of [mc_standardized()] or of a function that
#'   derives statistics from one.
#' @param formula. Changes to the model formula, as for [stats::update()].
#' @param ... Arguments of the call to replace, add, or remove (with `NULL`).
#' @param evaluate If `FALSE`, the updated call instead of its result.
#' @return A new result (or, with `evaluate = FALSE`, the call).
#' @export
#' @examples
#' res <- mc_standardized(mpg ~ wt + hp, data = mtcars, draws = 2000, seed = 1, level = 0.95)
#' update(res, . ~ . + qsec)
#' update(res, type = "hc3")
#' update(res, data = subset(mtcars, cyl > 4))
update.mc_standardized <- function(object, formula., ..., evaluate = TRUE) {
  call <- object$call
  name <- called_function(call)
  changes <- match.call(expand.dots = FALSE)$...
  if (length(changes) > 0 && (is.null(names(changes)) || any(names(changes) == ""))) {
    stop("update() needs the arguments it changes named.", call. = FALSE)
  }
  # `formula = ` written out is the call's own argument where it has one (a
  # mids object's model), not a partial match of `formula.`
  if ("formula" %in% names(sys.call()) && !is.null(call$formula)) {
    changes <- c(changes, list(formula = substitute(formula.)))
    formula. <- NULL
  }
  new_formula <- !missing(formula.) && !is.null(formula.)
  if (new_formula && !inherits(formula., "formula")) {
    stop("`formula.` must be a formula of the changes to the model, such as . ~ . + x3, not ",
         describe(formula.), "; other arguments are changed by name, as in ",
         "update(res, type = \"hc3\").", call. = FALSE)
  }
  env <- parent.frame()
  model_changes <- new_formula || any(names(changes) %in% fit_arguments)
  if (model_changes && name == "mc_standardized") {
    original <- catch_failure(eval(call$object, env), function(e) {
      stop("update() could not find the model of this result (", conditionMessage(e), "); ",
           "call mc_standardized() again.", call. = FALSE)
    })
    if (inherits(original, "lm")) {
      on_fit <- changes[names(changes) %in% fit_arguments]
      changes <- changes[!names(changes) %in% fit_arguments]
      call$object <- updated_fit_call(original, if (new_formula) formula., on_fit)
    } else if (inherits(original, "formula")) {
      if (new_formula) call$object <- stats::update.formula(original, formula.)
    } else if (new_formula) {
      stop("a new formula needs a result of mc_standardized() on a formula or an lm fit, not ",
           "on ", describe(original), ".", call. = FALSE)
    }
  } else if (new_formula) {
    stop("a new formula applies to results of mc_standardized(); this result comes from ",
         name, "(): update its `res` instead.", call. = FALSE)
  }
  for (argument in names(changes)) call[argument] <- list(changes[[argument]])
  call[[1L]] <- call("::", as.name("sorvat"), as.name(name))
  if (!evaluate) return(call)
  # a seeded result is made again with the generator it was made with
  with_rng_kinds(if (!is.null(object$seed)) object$rng, eval(call, env))
}

# The name of the package function that made a result, from its call.
called_function <- function(call) {
  fun <- if (is.call(call)) call[[1L]]
  if (is.call(fun) && as.character(fun[[1L]]) %in% c("::", ":::")) fun <- fun[[3L]]
  name <- if (is.name(fun)) as.character(fun) else ""
  if (!name %in% updatable) {
    stop("`object` must be a result of one of ", paste0(updatable, "()", collapse = ", "),
         " with its call.", call. = FALSE)
  }
  name
}

# The call of an lm fit with a new formula (NULL: the same) and new
# arguments of the fit.
updated_fit_call <- function(fit, formula., changes) {
  fit_call <- stats::getCall(fit)
  if (is.null(fit_call)) stop("the lm fit of this result holds no call to update.", call. = FALSE)
  if (!is.null(formula.)) {
    fit_call$formula <- stats::update.formula(stats::formula(fit), formula.)
  }
  for (argument in names(changes)) fit_call[argument] <- list(changes[[argument]])
  fit_call
}
