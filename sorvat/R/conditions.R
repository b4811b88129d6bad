# Errors caught on the way: a step that may fail is wrapped so that its
# failure gets a message the user can act on, but R's own ends of a call
# pass through unchanged. An interrupt is not an error and passes anyway; a
# time limit of setTimeLimit() is an error, which a handler of errors would
# take for a failure of the step and rename.

# tryCatch(expr, error = handler), except that the error of a time limit is
# signalled again as it came.
catch_failure <- function(expr, handler) {
  tryCatch(expr, error = function(e) {
    if (is_time_limit(e)) stop(e)
    handler(e)
  })
}

# Whether `e` is the error with which R ends a call past a time limit (in
# the session's language).
is_time_limit <- function(e) {
  conditionMessage(e) %in% gettext(c("reached elapsed time limit", "reached CPU time limit",
                                     "reached session elapsed time limit",
                                     "reached session CPU time limit"), domain = "R")
}
