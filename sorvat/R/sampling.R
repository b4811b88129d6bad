# Monte Carlo sampling: parameter rows drawn from N(theta, omega), screened
# for admissibility, turned into covariance half-vectors and their
# standardized statistics.

# The draws of one estimation, with the caller's generator left as it was
# when `seed` is given: every native call runs inside the seeded block.
sample_estimation <- function(est, draws, seed) {
  with_seed(seed, {
    sampled <- draw_admissible_vech(est$theta, est$omega, est$k, draws)
    stats <- statistics_of_vech(sampled$vech, est$regressors)
    usable <- rowSums(is.nan(stats)) == 0
    if (!any(usable)) stop("no draw gave usable statistics.", call. = FALSE)
    if (!all(usable)) {
      sampled$vech <- sampled$vech[usable, , drop = FALSE]
      stats <- stats[usable, , drop = FALSE]
    }
    list(vech = sampled$vech, stats = stats, inadmissible = sampled$inadmissible,
         unusable = sum(!usable))
  })
}

# Refuses, before any draw, a call whose draws would not fit in the memory
# this machine has free: the half-vectors and statistics of the kept draws,
# with the copies made on the way, about 2.5 times their size at the peak.
check_memory <- function(draws, k) {
  columns <- (k + 1) * (k + 2) / 2 + 3 * k + 1
  needed <- 2.5 * 8 * draws * columns
  available <- available_memory()
  if (!is.na(available) && needed > available) {
    stop("`draws` = ", format(draws, big.mark = ","), " needs about ",
         format(needed / 2^30, digits = 3), " GB of memory for ", k, " regressor",
         if (k > 1) "s", ", and this machine has about ", format(available / 2^30, digits = 3),
         " GB free; ask for at most ", format(floor(draws * available / needed), big.mark = ","),
         " draws.", call. = FALSE)
  }
}

# The memory the system can give this process without swapping, in bytes;
# NA where the system does not say (outside Linux).
available_memory <- function() {
  info <- if (file.exists("/proc/meminfo")) {
    tryCatch(readLines("/proc/meminfo"), error = function(e) character(0))
  }
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# Draws parameter rows from N(theta, omega) until `draws` of them are
# admissible, and returns the half-vectors of their implied covariance
# matrices with the number of inadmissible draws discarded. The candidates
# are made, screened and converted a block at a time (at most `block_values`
# normals each), into a result allocated once.
draw_admissible_vech <- function(theta, omega, k, draws, block_values = 2^23) {
  q <- length(theta)
  root <- omega_root(omega)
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
