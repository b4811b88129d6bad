# Input: the cost of a call, judged from its sizes alone, before any
# estimation or draw.

## step: the cost of a call -------------------------------------------------

# The cost of the call of `input` under `type` and `settings` (see
# check_cost()): its sizes (input_kinds), and the draws of the comparison
# types where the estimation makes them for a slope that one observation
# decides (`comparison`, see comparison_estimations()). It is checked
# before the estimation without them, since most calls make none, and
# again, with them, once an estimation has made a comparison and before any
# draw.
check_call_cost <- function(input, type, settings, comparison = NULL) {
  sizes <- input_kinds[[input$kind]]$sizes(input)
  check_cost(sizes$k, sizes$rows, settings$draws, sizes$clusters, sizes$saturated,
             fits = sizes$fits, comparisons = length(comparison$estimations))
}

# Refuses, before any estimation, a call whose work would not fit in the
# memory this machine has free or would take longer than
# options(sorvat.max_seconds) (600 seconds by default), from its sizes: k
# regressors, `rows` observations (0 for a covariance matrix), `draws`,
# `clusters` (0 without), `fits` estimations (the imputations pooled) and
# `comparisons` types whose draws may be made beside (see call_cost()).
# The speed of this machine's BLAS is measured (in a fraction of a second)
# only when the call is large enough for it to matter: above 1e9
# operations, a tenth of a second or more on most machines.
check_cost <- function(k, rows, draws, clusters = 0, saturated = NULL, fits = 1,
                       comparisons = 0) {
  cost_of <- cost_by_regressors(k, rows, draws, clusters, saturated, fits, comparisons)
  cost <- cost_of(k)
  limit <- positive_option("sorvat.max_seconds", 600)
  # below 256 MiB there is no need to ask the system
  available <- if (cost$bytes > 2^28) available_memory() else NA
  if (!is.na(available) && cost$bytes > available) {
    refuse_memory(cost, cost_of, k, rows, draws, available)
  }
  if (cost$flops <= 1e9) return(invisible())
  rate <- work_rate()
  seconds <- cost$flops / rate
  if (seconds <= limit) return(invisible())
  if (!is.null(cost$fiml)) refuse_fiml_cost(cost$fiml, saturated, k, rate, seconds, limit)
  refuse_draws_time(cost, draws, rate, seconds, limit)
  fitting <- largest_k(function(j) cost_of(j)$flops / rate <= limit, k)
  stop("k = ", k, " regressors", if (rows > 0) paste0(" and n = ", count_text(rows), " rows"),
       if (fits > 1) paste0(" in ", fits, " imputations"),
       " would take about ", format(seconds / 60, digits = 2), " minutes (the sampling ",
       "covariance has ", format(cost$q, big.mark = ","), " rows, and its products take of ",
       "order q^3 operations", if (rows > 0) ", the rows' fourth moments n q^2", "), beyond ",
       "the limit of ", format(limit), " seconds set by options(sorvat.max_seconds); ",
       if (fitting > 0) paste("at most", fitting, "regressors fit in that time on this machine.")
       else "not even one regressor fits in that time on this machine with these rows.",
       call. = FALSE)
}

# The time refusal when the draws take most of it, and fewer of them (1000
# at least) would fit in the limit beside the rest of the call: how many.
refuse_draws_time <- function(cost, draws, rate, seconds, limit) {
  rest <- cost$flops - cost$draws_flops
  if (cost$draws_flops < rest) return(invisible())
  fitting <- draws_within(limit * rate - rest, cost$draws_of, draws)
  if (fitting < 1000) return(invisible())
  stop("`draws` = ", count_text(draws), " would take about ", format(seconds, digits = 2),
       " seconds (the draws about ", format(cost$draws_flops / rate, digits = 2), "), beyond ",
       "the limit of ", format(limit), " seconds set by options(sorvat.max_seconds); ask for ",
       "at most ", count_text(fitting), " draws, or raise the limit.", call. = FALSE)
}

# The most draws, below `draws`, whose operations (`cost_of` a number of
# draws) fit in `budget`, by bisection: the cost grows a little faster
# than the draws (the sort of the quantiles).
draws_within <- function(budget, cost_of, draws) {
  low <- 0
  high <- draws
  while (high - low > 1) {
    middle <- floor((low + high) / 2)
    if (cost_of(middle) <= budget) low <- middle else high <- middle
  }
  low
}

# The cost (call_cost()) of the call of k regressors as a function of j, the
# regressors kept, for the suggestions of the most that fit, which must pass
# the check in turn: the same rows, draws, clusters, fits and comparisons,
# and under missing = "fiml" the saturated model of the same outcome,
# auxiliaries and patterns (which can only merge when columns go).
cost_by_regressors <- function(k, rows, draws, clusters = 0, saturated = NULL, fits = 1,
                               comparisons = 0) {
  function(j) {
    kept <- if (!is.null(saturated)) {
      list(variables = saturated$variables - (k - j), patterns = saturated$patterns)
    }
    call_cost(j, rows, draws, clusters, kept, fits, comparisons)
  }
}

# The memory refusal names what does not fit: the draws, when fewer would
# do, else the number of regressors.
refuse_memory <- function(cost, cost_of, k, rows, draws, available) {
  if (cost$fixed_bytes < available) {
    stop("`draws` = ", count_text(draws), " needs about ",
         format(cost$bytes / 2^30, digits = 3), " GiB of memory for ", k, " regressor",
         if (k > 1) "s", ", and this process has about ", format(available / 2^30, digits = 3),
         " GiB free; ask for at most ",
         count_text(floor(draws * (available - cost$fixed_bytes) / (cost$bytes - cost$fixed_bytes))),
         " draws.", call. = FALSE)
  }
  fitting <- largest_k(function(j) cost_of(j)$fixed_bytes <= available, k)
  stop("k = ", k, " regressors", if (rows > 0) paste0(" and n = ", count_text(rows), " rows"),
       " need about ", format(cost$fixed_bytes / 2^30, digits = 3),
       " GiB of memory before any draw (the sampling covariance has ",
       format(cost$q, big.mark = ","), " rows), and this process has about ",
       format(available / 2^30, digits = 3), " GiB free; ",
       if (fitting > 0) paste("at most", fitting, "regressors fit.") else
         "not even one regressor fits with these rows.", call. = FALSE)
}

# The largest number of regressors below k for which `fits` holds.
largest_k <- function(fits, k) {
  fitting <- Filter(fits, seq_len(max(1, k - 1)))
  if (length(fitting) == 0) 0 else max(fitting)
}

# Bytes and operations of a call with k regressors, `rows` observations (0
# for a covariance matrix), `draws` draws, `clusters` clusters (0 without),
# `fits` estimations (one per imputation pooled) and `comparisons` types
# whose draws may be made beside. The rows' part counts the copies of the
# data a fit gives (its columns, the model matrix) and the vectors of n the
# estimation makes; the influence of a row has q + k entries (the means
# too), and the clusters' sums as many each. The operations are counted in
# the units of this machine's matrix products (see work_rate()), in which
# the draws' steps were measured (bench/cost.R): the estimation's products;
# a fixed 3e7 for the call itself (a few milliseconds); and for the draws,
# draws_cost(), and each comparison type's draws comparison_share of that
# again. Under
# missing = "fiml" (`saturated` gives the variables and patterns of its
# saturated model) the part that model adds is included and returned as
# `fiml`; `draws_flops` is the draws' part and `draws_of` that part as a
# function of the draws.
call_cost <- function(k, rows, draws, clusters = 0, saturated = NULL, fits = 1,
                      comparisons = 0) {
  p <- k + 1
  q <- p * (p + 1) / 2
  influence <- q + k
  fixed <- 8 * (8 * q^2 + fits * rows * (3 * p + 6) + clusters * influence)
  estimation <- rows * (influence^2 + 2 * p * q) + 7 * q^3
  if (clusters > 0) estimation <- estimation + rows * 40 * p^2 + clusters * 80 * p^3
  draws_of <- function(d) {
    (1 + comparison_share * comparisons) * draws_cost(d, 3 * k + 1, 120 * q + 4 * p^3)
  }
  sampled <- draws_of(draws)
  flops <- 3e7 + fits * estimation + sampled
  fiml <- NULL
  if (!is.null(saturated)) {
    fiml <- fiml_cost(saturated$variables, saturated$patterns, rows, q)
    fixed <- fixed + fiml$bytes
    flops <- flops + fiml$flops
  }
  list(q = q, fixed_bytes = fixed, bytes = fixed + 2.5 * 8 * draws * (q + 3 * k + 1),
       flops = flops, draws_flops = sampled, draws_of = draws_of, fiml = fiml)
}

# The time a comparison type's draws take, as a share of the call's own
# draws: they take the same normals again through another root of omega,
# with every statistic, and the quantiles of the decided slopes alone
# (measured, bench/cost.R: 0.69 to 0.75 of the draws' estimate on mtcars at
# 2e5 and 1e6 draws).
comparison_share <- 0.75

# The operations of `draws` draws of `statistics` statistics, each draw
# `per_draw` operations to make (for a regression: its normals, screening
# and half-vector, 120 q, and its statistics, 4 p^3), then 120 per value
# kept and 24 per value and halving of the sort of its quantiles; measured
# (bench/cost.R) at k = 1 to 20 and 2e4 to 1e6 draws within 15% but at the
# smallest calls.
draws_cost <- function(draws, statistics, per_draw) {
  draws * (per_draw + statistics * (120 + 24 * log2(max(draws, 2))))
}

## step: the cost of an analysis of the draws -------------------------------

# Refuses an analysis of `draws` draws that would take longer than
# options(sorvat.max_seconds), from its operations (`flops`, in the units
# of call_cost()), before it starts; `what` names it and `lower` says what
# to lower. Small analyses are not timed (see check_cost()).
check_analysis_time <- function(flops, what, lower) {
  limit <- positive_option("sorvat.max_seconds", 600)
  if (flops <= 1e9) return(invisible())
  seconds <- flops / work_rate()
  if (seconds <= limit) return(invisible())
  stop(what, " would take about ", format(seconds, digits = 2), " seconds on this machine, ",
       "beyond the limit of ", format(limit), " seconds set by options(sorvat.max_seconds); ",
       lower, call. = FALSE)
}

# The operations of dominance analysis of g terms of k regressors over
# `draws` draws: the R-squared of each of the 2^g - 1 subsets of a draw
# from one sweep of its parent's matrix, 120 k / g operations a subset
# (measured, bench/cost.R: within 20% at g = 6 to 13 and one or two
# regressors a term), then the g general, g^2 conditional and, with
# `differences`, g (g - 1) / 2 differences of the weights of each draw.
dominance_cost <- function(draws, k, g, differences) {
  statistics <- g + g^2 + if (differences) g * (g - 1) / 2 else 0
  draws * 2^g * 120 * k / g + draws_cost(draws, statistics, 0)
}

check_dominance_cost <- function(draws, k, g, differences) {
  flops <- dominance_cost(draws, k, g, differences)
  if (flops <= 1e9) return(invisible())
  budget <- positive_option("sorvat.max_seconds", 600) * work_rate()
  terms <- largest_k(function(j) dominance_cost(draws, k, j, differences) <= budget, g)
  fewer <- draws_within(budget, function(d) dominance_cost(d, k, g, differences), draws)
  ways <- c(if (terms >= 2) paste0("at most ", terms, " terms fit with these draws (join ",
                                    "regressors into terms, with `by = \"term\"`)"),
            if (fewer >= 1000) paste0("at most ", count_text(fewer), " draws fit with ", g,
                                      " terms (give them to mc_standardized())"))
  check_analysis_time(flops, paste0("dominance analysis of ", g, " terms over ",
                                    count_text(draws), " draws (", count_text(2^g - 1),
                                    " subsets of the terms in each draw)"),
                      paste0("the time doubles with each term: ",
                             if (length(ways) > 0) paste(ways, collapse = "; or ") else
                               "analyse fewer terms", "."))
}

# The refusal of a derived analysis whose draws cost most: how many fit,
# with `cost_of` its operations for a number of draws.
fewer_draws <- function(cost_of, draws) {
  budget <- positive_option("sorvat.max_seconds", 600) * work_rate()
  fitting <- draws_within(budget, cost_of, draws)
  if (fitting >= 1000) paste0("ask for at most ", count_text(fitting), " draws.") else
    "fewer draws will not do; simplify the model."
}

# mc_moderation() of a fit of k regressors and n rows: the call of the
# refitted regression (without the comparison of types), then each draw's
# simple slopes at the `values` of z and, for a numeric z, the bounds of
# the Johnson-Neyman search at 201 values of z and those its roots and
# regions take (about 60 more), at 200 operations a draw and value
# (measured, bench/cost.R).
moderation_cost <- function(k, n, draws, values, numeric) {
  call_cost(k, n, draws)$flops + draws * (values + if (numeric) 261 else 0) * 200
}

check_moderation_cost <- function(request, values, numeric) {
  sizes <- input_kinds[[request$input$kind]]$sizes(request$input)
  draws <- request$settings$draws
  cost_of <- function(d) moderation_cost(sizes$k, sizes$rows, d, values, numeric)
  if (cost_of(draws) <= 1e9) return(invisible())
  search <- if (numeric) {
    " (its Johnson-Neyman search reads the simple slope's interval at 201 values of z and more)"
  }
  check_analysis_time(cost_of(draws),
                      paste0("mc_moderation() with `draws` = ", count_text(draws), search),
                      fewer_draws(cost_of, draws))
}

# mc_paths() of a system of `rows` rows (in `fits` imputations) with its
# path table `table`: the call of the joint regression of its variables,
# then each draw's
# statistics, each row the sum of the products along its paths (120
# operations a draw and edge), and their quantiles (measured,
# bench/cost.R).
paths_cost <- function(table, variables, rows, draws, fits = 1) {
  along <- sum(vapply(table$paths, function(paths) sum(lengths(paths) - 1), numeric(1)))
  call_cost(variables - 1, rows, draws, fits = fits)$flops +
    draws_cost(draws, nrow(table), 120 * along)
}

check_paths_cost <- function(table, request) {
  sizes <- input_kinds[[request$input$kind]]$sizes(request$input)
  draws <- request$settings$draws
  cost_of <- function(d) paths_cost(table, sizes$k + 1, sizes$rows, d, sizes$fits)
  if (cost_of(draws) <= 1e9) return(invisible())
  check_analysis_time(cost_of(draws), paste0("mc_paths() of ", nrow(table), " statistics with ",
                                             "`draws` = ", count_text(draws)),
                      fewer_draws(cost_of, draws))
}

# Before the paths are listed: their number, counted without listing them,
# which grows as 2^v in a system of v variables where each predicts every
# later one; beyond 1e5 the listing alone would take long.
check_path_count <- function(system) {
  counted <- path_counts(system$variables, system$edges)
  if (counted$paths <= 1e5) return(invisible())
  stop("the model has ", count_text(counted$paths), " paths between its ",
       length(system$variables), " variables (each edge between earlier and later variables ",
       "multiplies them), too many to list as effects; leave out edges, or join mediators.",
       call. = FALSE)
}

# The number of directed paths between the variables of a system
# (`variables` in an order where every predictor comes before its outcome,
# `edges` from -> to), counted along the order from each variable in turn.
path_counts <- function(variables, edges) {
  from <- match(edges[, "from"], variables)
  to <- match(edges[, "to"], variables)
  total <- 0
  for (s in seq_along(variables)) {
    count <- numeric(length(variables))
    count[s] <- 1
    for (e in order(from)) if (from[e] >= s) count[to[e]] <- count[to[e]] + count[from[e]]
    total <- total + sum(count) - 1
  }
  list(paths = total)
}

# The part of a call's cost that missing = "fiml" adds: the saturated model
# of `variables` variables (the outcome, the regressor columns and the
# auxiliaries) over `rows` rows in `patterns` patterns of missing values,
# for a parameter row of q entries. Its parameters number
# N = d (d + 3) / 2; its observed information is N x N (held twice: the
# matrix and its factor), summed over the patterns at up to 24 operations
# per pair of covariances, and factored in N^3 / 2; EM costs about 75 d^3
# per pattern (50 iterations at 1.5 d^3); the pass over the rows maps each
# row's N-entry score to q entries, and the rows are held three times on
# the unit scale. The coefficients are 1.5 times the operations counted,
# the ratio of the time measured to them at 50 and 100 auxiliaries
# (bench/cost.R).
fiml_cost <- function(variables, patterns, rows, q) {
  d <- variables
  pairs <- d * (d + 1) / 2
  size <- pairs + d
  list(size = size,
       bytes = 8 * (2 * size^2 + size * q + 3 * rows * d),
       flops = patterns * (24 * pairs^2 + 75 * d^3) + size^3 / 2 + rows * (3 * size * q + d^2))
}

# The time refusal of missing = "fiml" when the saturated model is what
# costs (`fiml`, its part of the call's cost): its variables, the size of
# its information and the patterns.
refuse_fiml_cost <- function(fiml, saturated, k, rate, seconds, limit) {
  if (fiml$flops / rate < limit / 2) return(invisible())
  stop("missing = \"fiml\" with k = ", k, " regressors and ", saturated$variables - k - 1,
       " auxiliary variables would take about ", format(seconds / 60, digits = 2),
       " minutes: the saturated model of ", saturated$variables, " variables has ",
       format(fiml$size, big.mark = ","), " parameters, and its observed information (",
       format(fiml$size, big.mark = ","), " x ", format(fiml$size, big.mark = ","), ", summed over ",
       format(saturated$patterns, big.mark = ","), " patterns of missing values, then factored) ",
       "alone takes about ", format(fiml$flops / rate / 60, digits = 2), " minutes, beyond the ",
       "limit of ", format(limit), " seconds set by options(sorvat.max_seconds). Give fewer ",
       "auxiliary variables (those that predict the missingness or the missing values), or ",
       "impute the data several times (with mice, say) and give mc_standardized() the fits on ",
       "the imputations.", call. = FALSE)
}

# The value of option `name` (`default` when unset), which must be one
# positive number: a string would compare as text and NA or several values
# would fail inside the check that reads it.
positive_option <- function(name, default) {
  value <- getOption(name, default)
  if (!is.numeric(value) || length(value) != 1 || is.na(value) || !(value > 0)) {
    shown <- if (is.character(value) && length(value) == 1) paste0("\"", value, "\"") else
      describe(value)
    stop("options(", name, ") must be one positive number, not ", shown,
         if (is.character(value)) " (text)", "; set it as in options(", name, " = ",
         format(default), ").", call. = FALSE)
  }
  value
}

# Floating-point operations per second of this machine, in the units of a
# single-threaded reference matrix product, measured once per session on a
# matrix made without R's random number generator, so that the caller's
# stream (and whether .Random.seed exists) is left as it was. The product is
# R's own loops (options(matprod = "internal")), not the BLAS: the draws run
# in the companion's loops on one core, so a multithreaded BLAS must not make
# them look cheaper. The factor is the speed of the reference BLAS over
# those loops (4.8 where the coefficients were measured, bench/cost.R).
work_rate <- function() {
  if (is.null(cost_cache$rate)) {
    A <- matrix(sin(seq_len(400^2)), 400)
    old <- options(matprod = "internal")
    on.exit(options(old))
    seconds <- system.time(for (i in 1:3) A %*% A)[["elapsed"]]
    cost_cache$rate <- reference_over_internal * 3 * 2 * 400^3 / max(seconds, 1e-3)
  }
  cost_cache$rate
}
reference_over_internal <- 4.8
cost_cache <- new.env(parent = emptyenv())

# The memory this process can have without swapping, in bytes: what the
# system has available, and no more than the headroom of the process's
# control group where one limits it (a container, say); NA where the system
# does not say (outside Linux).
available_memory <- function() min(system_available_memory(), control_group_headroom())

system_available_memory <- function() {
  info <- read_lines_quietly("/proc/meminfo")
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# The limit of the memory control group less what it uses, in its version 2
# or version 1 layout; Inf without a limit.
control_group_headroom <- function() {
  for (files in list(c("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"),
                     c("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                       "/sys/fs/cgroup/memory/memory.usage_in_bytes"))) {
    limit <- suppressWarnings(as.numeric(read_lines_quietly(files[1])[1]))
    used <- suppressWarnings(as.numeric(read_lines_quietly(files[2])[1]))
    # version 1 writes "no limit" as a number near 2^63
    if (isTRUE(limit < 2^60) && isTRUE(used >= 0)) return(max(0, limit - used))
  }
  Inf
}

read_lines_quietly <- function(path) {
  if (!file.exists(path)) return(character(0))
  catch_failure(readLines(path, warn = FALSE), function(e) character(0))
}
