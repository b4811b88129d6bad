# Monte Carlo sampling: parameter rows drawn from N(theta, omega), screened
# for admissibility, turned into covariance half-vectors and their
# standardized statistics.

# The draws of one estimation, with the caller's generator left as it was
# when `seed` is given: every native call runs inside the seeded block.
sample_estimation <- function(est, draws, seed) {
  with_seed(seed, {
    sampled <- draw_admissible_vech(est$theta, est$omega, est$k, draws, root = root_of(est))
    stats <- if (is.null(est$refit)) statistics_of_vech(sampled$vech, est$regressors) else
      refit_statistics(sampled$vech, draw_means(sampled$vech, est), est$refit, est$scales,
                       est$regressors, est$refit_factor)
    if ("rsq" %in% colnames(stats)) stats[, "rsq"] <- adjusted_rsq(stats[, "rsq"], est$n, est$k)
    usable <- rowSums(is.nan(stats)) == 0
    if (!any(usable)) stop("no draw gave usable statistics.", call. = FALSE)
    if (!all(usable)) {
      sampled$vech <- sampled$vech[usable, , drop = FALSE]
      stats <- stats[usable, , drop = FALSE]
    }
    warn_rejection(sampled, est)
    list(vech = sampled$vech, stats = stats, inadmissible = sampled$inadmissible,
         unusable = sum(!usable))
  })
}

# The share of inadmissible candidates above which the kept draws are no
# longer the normal distribution omega describes. Measured on 78 fits (13
# data sets, three types, two weightings; 20000 candidates each): up to a
# share of 3% the means of the kept parameter rows stayed within 0.066
# standard deviations of theta and their standard deviations within 6.6% of
# omega's (most within 3%, the Monte Carlo noise); above 5% every fit departed
# by 7% to 60%, almost all of it in the regressors' covariances, whose
# inadmissible draws are cut away.
rejection_threshold <- 0.05

# One warning when more than `rejection_threshold` of the candidates were
# inadmissible, with the share and how far the kept draws of the regressors'
# covariances (which are taken over unchanged into the half-vectors) moved
# from theta and omega.
warn_rejection <- function(sampled, est) {
  kept <- nrow(sampled$vech)
  share <- sampled$inadmissible / (sampled$inadmissible + kept)
  if (!(share > rejection_threshold)) return(invisible())
  rows <- (est$k + 2):length(est$theta)
  columns <- which(vech_pairs(est$k + 1)[, 2] > 1)
  sd_omega <- sqrt(diag(est$omega)[rows])
  shift <- max(abs(colMeans(sampled$vech[, columns, drop = FALSE]) - est$theta[rows]) / sd_omega)
  ratio <- apply(sampled$vech[, columns, drop = FALSE], 2, stats::sd) / sd_omega
  warning(sprintf(paste(
    "%s%% of the candidate draws were inadmissible (implied covariance matrix not positive",
    "definite) and were replaced; above %s%% the kept draws depart from the normal distribution",
    "of theta and omega: here the regressors' covariances of the kept draws have standard",
    "deviations %s%% to %s%% of omega's and means up to %s standard deviations from theta, so",
    "the intervals are narrower and shifted against what omega implies. The estimates lie near",
    "covariance matrices that are not positive definite (a small sample for the number of",
    "regressors, or points of very high leverage); compare type = \"normal\" or a bootstrap."),
    format(100 * share, digits = 3), 100 * rejection_threshold,
    format(100 * min(ratio), digits = 3), format(100 * max(ratio), digits = 3),
    format(shift, digits = 2)), call. = FALSE)
}

# The R-squared of each draw, adjusted for the k slopes it was fitted with
# (1 - (1 - R^2)(n - 1) / (n - k - 1)) and kept at 0 or above. The noise of
# the drawn slopes adds about k (1 - R^2) / n to every draw's R-squared, on
# top of the upward bias of the sample R-squared, so that the plain draws sit
# above the estimate and miss on the left: at k = 8, n = 80 (normal data) the
# percentile interval of the plain draws covered 0.890 of the time, that of
# the adjusted draws 0.972; an R-squared of 0.015 at n = 50 was covered 0.651
# and 0.974 of the time (validation/rsquared.R, 1000 replications).
adjusted_rsq <- function(rsq, n, k) pmax(0, 1 - (1 - rsq) * (n - 1) / (n - k - 1))

# Refuses, before any draw, a call whose draws would not fit in the memory
# this machine has free: the half-vectors and statistics of the kept draws,
# with the copies made on the way, about 2.5 times their size at the peak.
check_memory <- function(draws, k) {
  columns <- (k + 1) * (k + 2) / 2 + 3 * k + 1
  needed <- 2.5 * 8 * draws * columns
  available <- available_memory()
  if (!is.na(available) && needed > available) {
    stop("`draws` = ", format(draws, big.mark = ","), " needs about ",
         format(needed / 2^30, digits = 3), " GiB of memory for ", k, " regressor",
         if (k > 1) "s", ", and this process has about ", format(available / 2^30, digits = 3),
         " GiB free; ask for at most ", format(floor(draws * available / needed), big.mark = ","),
         " draws.", call. = FALSE)
  }
}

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

# Draws parameter rows from N(theta, omega) until `draws` of them are
# admissible, and returns the half-vectors of their implied covariance
# matrices with the number of inadmissible draws discarded. The candidates
# are made, screened and converted a block at a time (at most `block_values`
# normals each), into a result allocated once.
draw_admissible_vech <- function(theta, omega, k, draws, block_values = 2^23,
                                 root = omega_root(omega)) {
  q <- length(theta)
  limit <- 100 * draws + 1000
  largest_block <- max(1000, floor(block_values / q))
  vech <- NULL
  n_kept <- 0
  n_drawn <- 0
  n_rejected <- 0
  while (n_kept < draws && n_drawn < limit) {
    # the first block asks for `draws`, the next aim at the shortfall at the
    # acceptance rate seen so far
    wanted <- if (n_drawn == 0) draws else
      ceiling(1.1 * (draws - n_kept) / max(n_kept / n_drawn, 0.01)) + 10
    m <- min(wanted, largest_block, limit - n_drawn)
    normals <- stats::rnorm(q * m)
    dim(normals) <- c(q, m)
    block <- sorvatkernels::sample_admissible_vech(normals, root, theta, k)
    rm(normals)
    n_drawn <- n_drawn + m
    n_rejected <- n_rejected + m - nrow(block)
    if (n_kept == 0 && nrow(block) == draws) {
      vech <- block
    } else {
      if (is.null(vech)) vech <- matrix(NA_real_, draws, q)
      take <- min(nrow(block), draws - n_kept)
      if (take < nrow(block)) block <- block[seq_len(take), , drop = FALSE]
      if (take > 0) vech[n_kept + seq_len(take), ] <- block
    }
    n_kept <- min(draws, n_kept + nrow(block))
  }
  if (n_kept < draws) {
    stop("only ", n_kept, " of ", n_drawn, " parameter draws were admissible, short of the ",
         draws, " asked for: the estimates lie too close to covariance matrices that are ",
         "not positive definite for Monte Carlo intervals.", call. = FALSE)
  }
  list(vech = vech, inadmissible = n_rejected)
}

# The root the estimation made for its omega (in the metric of the
# regressors), or a factor of omega when omega has changed since.
root_of <- function(est) {
  if (!is.null(est$root) && identical(est$root$omega, est$omega)) est$root$root else
    omega_root(est$omega)
}

# A matrix B with t(B) %*% B equal to omega: the Cholesky factor, or a
# symmetric square root with negative eigenvalues set to zero when omega is
# numerically not positive definite. Negative eigenvalues beyond rounding
# error change the sampling covariance, so their size is reported.
omega_root <- function(omega) {
  root <- tryCatch(chol(omega), error = function(e) NULL)
  if (!is.null(root)) return(root)
  eig <- eigen((omega + t(omega)) / 2, symmetric = TRUE)
  warn_dropped_eigenvalues(eig$values)
  eig$vectors %*% (sqrt(pmax(eig$values, 0)) * t(eig$vectors))
}

warn_dropped_eigenvalues <- function(values) {
  largest <- max(abs(values))
  # below sqrt(eps) of the largest, a negative eigenvalue is rounding error
  negative <- values[values < -sqrt(.Machine$double.eps) * largest]
  if (length(negative) == 0) return(invisible())
  warning("the sampling covariance `omega` is not positive semi-definite: ", length(negative),
          " negative eigenvalue", if (length(negative) > 1) "s were" else " was",
          " set to zero for the draws (the most negative ", format(min(negative), digits = 3),
          ", ", format(100 * -min(negative) / largest, digits = 3),
          "% of the largest eigenvalue).", call. = FALSE)
}

# Standardized statistics of covariance half-vectors, one row each, as one
# matrix with a column per statistic.
statistics_of_vech <- function(vech_rows, regressors) {
  out <- sorvatkernels::standardized_statistics(vech_rows, length(regressors) + 1)
  colnames(out) <- statistic_labels(regressors)$name
  out
}

# Runs `expr` with the random-number generator seeded by `seed`, then puts the
# caller's generator state back exactly, including having none; with
# seed = NULL it just runs `expr`.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  restore <- rng_state_restorer()
  on.exit(restore())
  set.seed(seed)
  expr
}

# A function that puts `.Random.seed` back as it is now, or removes it when
# there is none now.
rng_state_restorer <- function() {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env)
  function() {
    if (had) {
      assign(".Random.seed", old, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  }
}
