# Input: the cost of a call, judged from its sizes alone, before any
# estimation or draw.

## step: the cost of a call -------------------------------------------------

# Refuses, before any estimation, a call whose work would not fit in the
# memory this machine has free or would take longer than
# getOption("sorvat.max_seconds", 600): omega and the matrices around it are
# q x q with q = (k + 1)(k + 2) / 2, their products take of order q^3
# operations, the rows' influence n q, and the kept draws with the copies
# made on the way about 2.5 times their size at the peak. The speed of this
# machine's BLAS is measured (in a fraction of a second) only when the call
# is large enough for it to matter.
check_cost <- function(k, rows, draws) {
  cost <- call_cost(k, rows, draws)
  # below 256 MiB there is no need to ask the system
  available <- if (cost$bytes > 2^28) available_memory() else NA
  if (!is.na(available) && cost$bytes > available) refuse_memory(cost, k, rows, draws, available)
  limit <- getOption("sorvat.max_seconds", 600)
  if (cost$flops > 1e10) {
    rate <- blas_rate()
    seconds <- cost$flops / rate
    if (seconds > limit) {
      fitting <- largest_k(function(j) call_cost(j, rows, draws)$flops / rate <= limit, k)
      stop("k = ", k, " regressors would take about ", format(seconds / 60, digits = 2),
           " minutes (the sampling covariance has ", format(cost$q, big.mark = ","), " rows, ",
           "and its products take of order q^3 operations), beyond the limit of ",
           format(limit), " seconds set by options(sorvat.max_seconds); at most ",
           fitting, " regressors fit in that time on this machine.", call. = FALSE)
    }
  }
}

# The memory refusal names what does not fit: the draws, when fewer would
# do, else the number of regressors.
refuse_memory <- function(cost, k, rows, draws, available) {
  if (cost$fixed_bytes < available) {
    stop("`draws` = ", format(draws, big.mark = ","), " needs about ",
         format(cost$bytes / 2^30, digits = 3), " GiB of memory for ", k, " regressor",
         if (k > 1) "s", ", and this process has about ", format(available / 2^30, digits = 3),
         " GiB free; ask for at most ",
         format(floor(draws * (available - cost$fixed_bytes) / (cost$bytes - cost$fixed_bytes)),
                big.mark = ","), " draws.", call. = FALSE)
  }
  stop("k = ", k, " regressors need about ", format(cost$fixed_bytes / 2^30, digits = 3),
       " GiB of memory before any draw (the sampling covariance has ",
       format(cost$q, big.mark = ","), " rows), and this process has about ",
       format(available / 2^30, digits = 3), " GiB free; at most ",
       largest_k(function(j) call_cost(j, rows, draws)$fixed_bytes <= available, k),
       " regressors fit.", call. = FALSE)
}

# The largest number of regressors below k for which `fits` holds.
largest_k <- function(fits, k) {
  fitting <- Filter(fits, seq_len(max(1, k - 1)))
  if (length(fitting) == 0) 0 else max(fitting)
}

# Bytes and floating-point operations of a call with k regressors, `rows`
# observations (0 for a covariance matrix) and `draws` draws.
call_cost <- function(k, rows, draws) {
  q <- (k + 1) * (k + 2) / 2
  fixed <- 8 * (8 * q^2 + 3 * rows * (q + k))
  list(q = q, fixed_bytes = fixed, bytes = fixed + 2.5 * 8 * draws * (q + 3 * k + 1),
       flops = 2 * rows * q^2 + 7 * q^3 + 2 * draws * (q^2 + k^3))
}

# Floating-point operations per second of this machine's matrix products,
# measured once per session.
blas_rate <- function() {
  if (is.null(cost_cache$rate)) {
    A <- matrix(stats::runif(400^2), 400)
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
  tryCatch(readLines(path, warn = FALSE), error = function(e) character(0))
}

# A count in full digits, also beyond the integer range (n = 1e10).
count_text <- function(x) format(x, scientific = FALSE, trim = TRUE)
