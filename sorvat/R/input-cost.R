# Input: the cost of a call, judged from its sizes alone, before any
# estimation or draw.

## step: the cost of a call -------------------------------------------------

# Refuses, before any estimation, a call whose work would not fit in the
# memory this machine has free or would take longer than
# options(sorvat.max_seconds) (600 seconds by default), from its sizes: k
# regressors, `rows` observations (0 for a covariance matrix), `draws` and
# `clusters` (0 without). omega and the matrices around it are q x q with
# q = (k + 1)(k + 2) / 2, their products take of order q^3 operations, the
# rows' influence (one compiled pass over the rows) of order n q^2, CR2's
# adjustments of order n p^2 and G p^3 (cluster by cluster, with no matrix
# of a cluster's rows squared), and the kept draws with the copies made on
# the way about 2.5 times their size at the peak. The speed of this
# machine's BLAS is measured (in a fraction of a second) only when the call
# is large enough for it to matter.
check_cost <- function(k, rows, draws, clusters = 0, saturated = NULL) {
  cost_of <- cost_by_regressors(k, rows, draws, clusters, saturated)
  cost <- cost_of(k)
  limit <- positive_option("sorvat.max_seconds", 600)
  # below 256 MiB there is no need to ask the system
  available <- if (cost$bytes > 2^28) available_memory() else NA
  if (!is.na(available) && cost$bytes > available) {
    refuse_memory(cost, cost_of, k, rows, draws, available)
  }
  if (cost$flops > 1e10) {
    rate <- blas_rate()
    seconds <- cost$flops / rate
    if (seconds > limit) {
      if (!is.null(cost$fiml)) refuse_fiml_cost(cost$fiml, saturated, k, rate, seconds, limit)
      fitting <- largest_k(function(j) cost_of(j)$flops / rate <= limit, k)
      stop("k = ", k, " regressors", if (rows > 0) paste0(" and n = ", count_text(rows), " rows"),
           " would take about ", format(seconds / 60, digits = 2), " minutes (the sampling ",
           "covariance has ", format(cost$q, big.mark = ","), " rows, and its products take of ",
           "order q^3 operations", if (rows > 0) ", the rows' fourth moments n q^2", "), beyond ",
           "the limit of ", format(limit), " seconds set by options(sorvat.max_seconds); ",
           if (fitting > 0) paste("at most", fitting, "regressors fit in that time on this machine.")
           else "not even one regressor fits in that time on this machine with these rows.",
           call. = FALSE)
    }
  }
}

# The cost (call_cost()) of the call of k regressors as a function of j, the
# regressors kept, for the suggestions of the most that fit, which must pass
# the check in turn: the same rows, draws and clusters, and under
# missing = "fiml" the saturated model of the same outcome, auxiliaries and
# patterns (which can only merge when columns go).
cost_by_regressors <- function(k, rows, draws, clusters = 0, saturated = NULL) {
  function(j) {
    kept <- if (!is.null(saturated)) {
      list(variables = saturated$variables - (k - j), patterns = saturated$patterns)
    }
    call_cost(j, rows, draws, clusters, kept)
  }
}

# The memory refusal names what does not fit: the draws, when fewer would
# do, else the number of regressors.
refuse_memory <- function(cost, cost_of, k, rows, draws, available) {
  if (cost$fixed_bytes < available) {
    stop("`draws` = ", format(draws, big.mark = ","), " needs about ",
         format(cost$bytes / 2^30, digits = 3), " GiB of memory for ", k, " regressor",
         if (k > 1) "s", ", and this process has about ", format(available / 2^30, digits = 3),
         " GiB free; ask for at most ",
         format(floor(draws * (available - cost$fixed_bytes) / (cost$bytes - cost$fixed_bytes)),
                big.mark = ","), " draws.", call. = FALSE)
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

# Bytes and floating-point operations of a call with k regressors, `rows`
# observations (0 for a covariance matrix), `draws` draws and `clusters`
# clusters (0 without). The rows' part counts the copies of the data a fit
# gives (its columns, the model matrix) and the vectors of n the
# estimation makes; the influence of a row has q + k entries (the means
# too), and the clusters' sums as many each. Under missing = "fiml"
# (`saturated` gives the variables and patterns of its saturated model) the
# part that model adds is included and returned as `fiml`.
call_cost <- function(k, rows, draws, clusters = 0, saturated = NULL) {
  p <- k + 1
  q <- p * (p + 1) / 2
  influence <- q + k
  fixed <- 8 * (8 * q^2 + rows * (3 * p + 6) + clusters * influence)
  flops <- rows * (influence^2 + 2 * p * q) + 7 * q^3 + 2 * draws * (q^2 + k^3)
  if (clusters > 0) flops <- flops + rows * 40 * p^2 + clusters * 80 * p^3
  fiml <- NULL
  if (!is.null(saturated)) {
    fiml <- fiml_cost(saturated$variables, saturated$patterns, rows, q)
    fixed <- fixed + fiml$bytes
    flops <- flops + fiml$flops
  }
  list(q = q, fixed_bytes = fixed, bytes = fixed + 2.5 * 8 * draws * (q + 3 * k + 1),
       flops = flops, fiml = fiml)
}

# The part of a call's cost that missing = "fiml" adds: the saturated model
# of `variables` variables (the outcome, the regressor columns and the
# auxiliaries) over `rows` rows in `patterns` patterns of missing values,
# for a parameter row of q entries. Its parameters number
# N = d (d + 3) / 2; its observed information is N x N (held twice: the
# matrix and its factor), summed over the patterns at up to 16 operations
# per pair of covariances, and factored in N^3 / 3; EM costs about d^3 per
# pattern and iteration (counted as 50 iterations); the pass over the rows
# maps each row's N-entry score to q entries, and the rows are held three
# times on the unit scale.
fiml_cost <- function(variables, patterns, rows, q) {
  d <- variables
  pairs <- d * (d + 1) / 2
  size <- pairs + d
  list(size = size,
       bytes = 8 * (2 * size^2 + size * q + 3 * rows * d),
       flops = patterns * (16 * pairs^2 + 50 * d^3) + size^3 / 3 + rows * (2 * size * q + d^2))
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

# Floating-point operations per second of this machine's matrix products,
# measured once per session on a matrix made without R's random number
# generator, so that the caller's stream (and whether .Random.seed exists)
# is left as it was.
blas_rate <- function() {
  if (is.null(cost_cache$rate)) {
    A <- matrix(sin(seq_len(400^2)), 400)
    seconds <- system.time(for (i in 1:3) A %*% A)[["elapsed"]]
    cost_cache$rate <- 3 * 2 * 400^3 / max(seconds, 1e-3)
  }
  cost_cache$rate
}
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
