# Draws and their statistics: parameter rows drawn from N(theta, omega) (or
# a multivariate t), screened for admissibility and turned into covariance
# half-vectors by the companion's sampler; then the standardization, built
# here from the estimation, turns them into the covariance matrices of the
# analysed columns and into the standardized statistics.

## step: the draws of an estimation ----------------------------------------

# The draws of one estimation and the statistics of the sample, with the
# caller's generator left as it was when `seed` is given: every native call
# runs inside the seeded block. The half-vectors kept are those of the
# analysed columns (the model matrix columns, or the refitted ones), from
# which every later statistic is made; `stats` are their standardized
# statistics (named by `names`), `estimates` those of the sample, whose
# half-vector is `sample_vech`; `moments` (refit only) each draw's means and
# SDs of the unit-variance regressor columns; `normal_seed` is the seed of
# the companion's generator that drew their normals (NULL with rnorm()).
sample_estimation <- function(est, settings, names = NULL) {
  std <- standardization_of(est)
  with_seed(settings$seed, {
    drawn <- draw_statistics(est, std, settings)
    warn_rejection(drawn$sampled, est)
    analysed <- drawn$analysed
    stats <- drawn$stats
    moments <- drawn$moments
    usable <- finite_rows(stats)
    if (!any(usable)) stop("no draw gave usable statistics.", call. = FALSE)
    if (!all(usable)) {
      analysed <- analysed[usable, , drop = FALSE]
      stats <- stats[usable, , drop = FALSE]
      moments <- lapply(moments, function(m) m[usable, , drop = FALSE])
    }
    colnames(stats) <- names
    sample_vech <- analysed_vech(std, matrix(vech(est$sigma), 1), sample_means(std))
    list(vech = analysed, stats = stats, moments = moments,
         inadmissible = drawn$sampled$inadmissible,
         unusable = sum(!usable), df = drawn$sampled$df, rng = settings$rng,
         standardization = std, sample_vech = sample_vech, normal_seed = drawn$normal_seed,
         estimates = stats::setNames(standardized_statistics(std, sample_vech)[1, ], names))
  })
}

# The draws of an estimation under the standardization `std`: the sampler's
# result (`sampled`, with the degrees of freedom of t draws), the analysed
# half-vectors and their standardized statistics, R-squared adjusted, rows
# that gave no usable statistics included. The normals come from the
# generator of `settings$normals`, seeded by `normal_seed` when it is given
# (the seed of an earlier draw, whose normals come again) and by R's stream
# otherwise; that seed is returned as `normal_seed`.
draw_statistics <- function(est, std, settings, normal_seed = NULL) {
  normals <- normal_source(settings$normals, normal_seed)
  df <- if (settings$distribution == "t") draws_df(est) else Inf
  sampled <- draw_admissible_vech(est$theta, est$omega, est$k, settings$draws, root = est$root,
                                  df = df, candidates = std_operations(std)$candidates,
                                  normals = normals)
  sampled$df <- df
  means <- draw_means(std, sampled$candidates, normals)
  # the kept candidates serve the means alone
  sampled$candidates <- NULL
  analysed <- analysed_vech(std, sampled$vech, means)
  stats <- standardized_statistics(std, analysed)
  stats[, est$k + 1] <- adjusted_rsq(stats[, est$k + 1], std$rsq_n, est$k)
  list(sampled = sampled, analysed = analysed, stats = stats,
       moments = std_operations(std)$moments(std, sampled$vech, means),
       normal_seed = attr(normals, "seed"))
}

# The draws of the standardized slopes that one observation decides under
# each type of the estimation's comparison (see comparison_estimations()),
# with the call's settings: a matrix per type, a column per slope decided
# (its regressor's name); NULL without a comparison. They take the normals
# of the result's own draws, from the seed of its companion generator
# (`normal_seed`), so that the types differ by their roots of omega alone
# and the comparison costs their products and statistics; with normals from
# rnorm(), those of the call's seed when it has one. The warnings of their
# draws are those of the result's own draws, said once there.
sample_comparison <- function(est, settings, normal_seed = NULL) {
  comparison <- est$comparison
  if (is.null(comparison)) return(NULL)
  columns <- match(comparison$terms, est$regressors)
  lapply(comparison$estimations, function(other) {
    stats <- with_seed(settings$seed, {
      draw_statistics(other, standardization_of(other), settings, normal_seed)$stats
    })
    structure(stats[finite_rows(stats), columns, drop = FALSE],
              dimnames = list(NULL, comparison$terms))
  })
}

# The rows of `x` whose every value is finite: the draws whose statistics
# can be used. A row whose sum is finite has only finite values; only the
# others (the sum of large finite values may overflow) are looked at value
# by value, which spares a logical matrix of every value for most calls.
finite_rows <- function(x) {
  usable <- is.finite(rowSums(x))
  if (!all(usable)) {
    usable[!usable] <- rowSums(!is.finite(x[!usable, , drop = FALSE])) == 0
  }
  usable
}

# The degrees of freedom of t draws: the smallest of the slopes' (see
# slope_df()).
draws_df <- function(est) min(est$df$slopes)

# R-squared adjusted for the k slopes it was fitted with
# (1 - (1 - R^2)(n - 1) / (n - k - 1)) and kept at 0 or above: that of each
# draw, and the adjusted estimate that print-outs, the table and glance()
# give beside the sample R-squared (kept at 0 as the draws are, so that it
# never lies below the interval they share). The noise of
# the drawn slopes adds about k (1 - R^2) / n to every draw's R-squared, on
# top of the upward bias of the sample R-squared, so that the plain draws sit
# above the estimate and miss on the left: at k = 8, n = 80 (normal data) the
# percentile interval of the plain draws covered 0.890 of the time, that of
# the adjusted draws 0.972; an R-squared of 0.015 at n = 50 was covered 0.651
# and 0.974 of the time (validation/rsquared.R, 1000 replications).
adjusted_rsq <- function(rsq, n, k) pmax(0, 1 - (1 - rsq) * (n - 1) / (n - k - 1))

# The sample size R-squared is adjusted by, of a result: its
# standardization's (see standardization_of()).
rsq_sample_size <- function(x) x$standardization$rsq_n

# Draws parameter rows theta + t(root) z (t(root) root = omega) until `draws` of them are
# admissible, and returns the half-vectors of their implied covariance
# matrices with the number of inadmissible draws discarded, and with
# `candidates` the kept parameter rows themselves. z is standard normal, or
# with finite `df` a standard normal vector divided by
# sqrt(chi-square(df) / df), one chi-square per candidate (a multivariate t:
# admissibility is screened as for normal candidates), from `normals` (see
# normal_source()). The candidates are made, screened and converted a block
# at a time (at most `block_values` normals each), into results allocated
# once.
draw_admissible_vech <- function(theta, omega, k, draws, block_values = 2^23,
                                 root = omega_root(omega), df = Inf, candidates = FALSE,
                                 normals = normal_source()) {
  q <- length(theta)
  limit <- 100 * draws + 1000
  largest_block <- max(1000, floor(block_values / q))
  kept <- list(vech = NULL, candidates = NULL)
  n_kept <- 0
  n_drawn <- 0
  n_rejected <- 0
  while (n_kept < draws && n_drawn < limit) {
    # the first block asks for `draws`, the next aim at the shortfall at the
    # acceptance rate seen so far
    wanted <- if (n_drawn == 0) draws else
      ceiling(1.1 * (draws - n_kept) / max(n_kept / n_drawn, 0.01)) + 10
    m <- min(wanted, largest_block, limit - n_drawn)
    block <- sorvatkernels::sample_admissible_vech(normals(q, m, df), root, theta, k,
                                                   candidates = candidates)
    if (!candidates) block <- list(vech = block)
    got <- nrow(block$vech)
    n_drawn <- n_drawn + m
    n_rejected <- n_rejected + m - got
    take <- min(got, draws - n_kept)
    for (part in names(block)) {
      if (n_kept == 0 && got == draws) {
        kept[[part]] <- block[[part]]
      } else {
        if (is.null(kept[[part]])) kept[[part]] <- matrix(NA_real_, draws, q)
        if (take > 0) kept[[part]][n_kept + seq_len(take), ] <- block[[part]][seq_len(take), ]
      }
    }
    n_kept <- min(draws, n_kept + got)
  }
  if (n_kept < draws) {
    stop("only ", n_kept, " of ", n_drawn, " parameter draws were admissible, short of the ",
         draws, " asked for: the estimates lie too close to covariance matrices that are ",
         "not positive definite for Monte Carlo intervals.", call. = FALSE)
  }
  list(vech = kept$vech, candidates = kept$candidates, inadmissible = n_rejected)
}

## step: the normals ------------------------------------------------------

# The generators of the draws' standard normals, chosen by
# options(sorvat.normals) (see check_normals_option()): each makes, from a
# seed, a function of (rows, cols, df) that returns the next rows x cols
# normals, or with finite `df` multivariate t columns. "dqrng" is the
# companion's generator (dqrng's Xoshiro256++ with a ziggurat, about six
# times as fast as rnorm()), seeded by two integers drawn from R's stream
# unless `seed` gives them, which it keeps as its "seed"; "rnorm" is R's
# own, the draws of the versions before it on the same seed.
normal_sources <- list(
  dqrng = function(seed) {
    if (is.null(seed)) seed <- sorvatkernels::normal_seed()
    generator <- sorvatkernels::normal_generator(seed)
    structure(function(rows, cols, df = Inf) sorvatkernels::draw_normals(generator, rows, cols, df),
              seed = seed)
  },
  rnorm = function(seed) function(rows, cols, df = Inf) {
    normals <- matrix(stats::rnorm(rows * cols), rows, cols)
    if (is.finite(df)) t_scaled_normals(normals, df) else normals
  }
)

# The normals of one call's draws, from the generator `kind` (seeded by
# `seed` when it is the companion's and `seed` is given).
normal_source <- function(kind = check_normals_option(), seed = NULL) {
  normal_sources[[kind]](seed)
}

# Standard normal columns turned into multivariate t(df) columns: each
# divided by sqrt(chi-square(df) / df), one chi-square per column.
t_scaled_normals <- function(normals, df) {
  normals * rep(sqrt(df / stats::rchisq(ncol(normals), df)), each = nrow(normals))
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
  columns <- regressor_entries(est$k + 1)
  # t draws spread sqrt(df / (df - 2)) times as far as normal ones
  df <- if (is.null(sampled$df)) Inf else sampled$df
  spread <- if (is.finite(df) && df > 2) sqrt(df / (df - 2)) else 1
  sd_omega <- sqrt(diag(est$omega)[rows]) * spread
  shift <- max(abs(colMeans(sampled$vech[, columns, drop = FALSE]) - est$theta[rows]) / sd_omega)
  ratio <- apply(sampled$vech[, columns, drop = FALSE], 2, stats::sd) / sd_omega
  warning(sprintf(paste(
    "%s%% of the candidate draws were inadmissible (implied covariance matrix not positive",
    "definite) and were replaced; above %s%% the kept draws depart from the normal distribution",
    "of theta and omega: here the regressors' covariances of the kept draws have standard",
    "deviations %s%% to %s%% of omega's and means up to %s standard deviations from theta, so",
    "the intervals are narrower and shifted against what omega implies. The estimates lie near",
    "covariance matrices that are not positive definite (a small sample for the number of",
    "regressors, or points of very high leverage); compare %s."),
    format(100 * share, digits = 3), 100 * rejection_threshold,
    format(100 * min(ratio), digits = 3), format(100 * max(ratio), digits = 3),
    format(shift, digits = 2),
    if (est$type == "normal") "a bootstrap" else "type = \"normal\" or a bootstrap"),
    call. = FALSE)
}

## step: the seed -----------------------------------------------------------

# Runs `expr` with the random-number generator seeded by `seed`, then puts the
# caller's generator back exactly (its kinds and its state, including having
# none); with seed = NULL it just runs `expr`.
with_seed <- function(seed, expr) {
  if (is.null(seed)) return(expr)
  restore <- rng_state_restorer()
  on.exit(restore())
  set.seed(seed)
  expr
}

# A function that puts the generator's kinds and `.Random.seed` back as they
# are now, or removes `.Random.seed` when there is none now.
rng_state_restorer <- function() {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env)
  kinds <- RNGkind()
  function() {
    if (!identical(RNGkind(), kinds)) suppressWarnings(do.call(RNGkind, as.list(kinds)))
    if (had) {
      assign(".Random.seed", old, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  }
}

# `call` evaluated with the generator's state kept: the native entry points
# open a random-number scope, which leaves a `.Random.seed` behind in a
# session that had none.
keeping_rng_state <- function(call) {
  restore <- rng_state_restorer()
  on.exit(restore())
  call
}

# `expr` evaluated with the generator's kinds set to `kinds` (as RNGkind()
# gives them), the caller's kinds and state restored afterwards.
with_rng_kinds <- function(kinds, expr) {
  if (is.null(kinds) || identical(RNGkind(), kinds)) return(expr)
  restore <- rng_state_restorer()
  on.exit(restore())
  suppressWarnings(do.call(RNGkind, as.list(kinds)))
  expr
}

## step: the standardization -----------------------------------------------

# How draws become statistics: the standardization, built once from the
# estimation (standardization_of()), with its operations in one table, an
# entry per kind. "columns" standardizes the columns of the model matrix,
# "refit" the variables before the model matrix is formed (see refit.R).
# Each entry has
#   title       the title of a result of its standardized statistics;
#   parts       what it holds besides its kind, the number of analysed
#               columns (y and the regressors) and R-squared's sample size,
#               from the estimation;
#   candidates  whether the draws keep their parameter rows (for `means`);
#   means       the means of the analysed regressor columns of each draw,
#               from the kept parameter rows and normals (see
#               normal_source()), NULL where the statistics need none;
#               `sample_means` those of the sample, as one row;
#   analysed    the covariance half-vectors of (y, analysed columns) of
#               draws, from those of the model matrix columns and the means;
#   slopes      each draw's standardized slopes from the kernel's (those of
#               the analysed columns standardized), with the half-vectors;
#   scales      the scales of (y, analysed columns) in the data's units,
#               from those of the model matrix columns;
#   moments     each draw's means and SDs of the unit-variance regressor
#               columns by which it standardized them (NULL for columns),
#               which a value of a variable in its own units needs.
standardizations <- list(
  columns = list(
    title = "standardized regression statistics",
    parts = function(est) list(),
    candidates = FALSE,
    means = function(std, candidates, normals) NULL,
    sample_means = function(std) NULL,
    analysed = function(std, vech_rows, mean_rows) vech_rows,
    slopes = function(std, slopes, vech_rows) slopes,
    scales = function(scales) scales,
    moments = function(std, vech_rows, mean_rows) NULL
  ),
  refit = list(
    title = paste("standardized regression statistics (variables standardized before the",
                  "model matrix)"),
    parts = function(est) refit_standardization(est),
    candidates = TRUE,
    # given the draw's parameter row, from their conditional normal
    # distribution, so that the covariance draws are those of columns
    means = function(std, candidates, normals) {
      normals <- normals(nrow(candidates), length(std$means))
      deviations <- sweep(candidates, 2, std$theta)
      sweep(deviations %*% t(std$coefficients) + normals %*% std$root, 2, std$means, "+")
    },
    sample_means = function(std) matrix(std$means, 1),
    analysed = function(std, vech_rows, mean_rows) refitted_vech(std, vech_rows, mean_rows),
    # the slopes are the refitted columns' coefficients in the regression of
    # the standardized outcome, so a dummy's is not divided by its own
    # standard deviation, nor a product's by that of the product
    slopes = function(std, slopes, vech_rows) {
      variances <- vech_rows[, diag(vech_positions(std$columns))[-1], drop = FALSE]
      slopes / sqrt(std$factor * variances)
    },
    # the refitted columns are standardized variables and their products,
    # whose scale is their own; the outcome keeps its units
    scales = function(scales) c(scales[1], rep(1, length(scales) - 1)),
    moments = function(std, vech_rows, mean_rows) {
      list(means = mean_rows, sds = refit_sds(std, vech_rows))
    }
  )
)

# The standardization of estimation `est`: "refit" where it carries the
# refitted columns (est$refit), else "columns"; with the number of analysed
# columns and `rsq_n`, the sample size R-squared is adjusted by: n, or with
# missing = "fiml" the effective sample size of R-squared (see
# rsq_effective_n()), which counts what the missing values cost. Every
# analysis of the draws reads R-squared's sample size here.
standardization_of <- function(est) {
  kind <- if (is.null(est$refit)) "columns" else "refit"
  rsq_n <- if (is.null(est$missing_data$effective_n)) est$n else est$missing_data$effective_n
  structure(c(list(kind = kind, columns = est$k + 1, rsq_n = rsq_n),
              standardizations[[kind]]$parts(est)),
            class = "sorvat_standardization")
}

# The operations of standardization `std` (its entry of `standardizations`).
std_operations <- function(std) standardizations[[std$kind]]

# What the refit standardization holds: the parts of the refitted columns
# with their unit-free constants, the reliability factor of weighted SDs,
# and the normal distribution of the regressors' means given a parameter
# row, from the joint covariance of (theta, means) and the sample's means.
refit_standardization <- function(est) {
  refit <- est$refit
  rows <- seq_along(est$theta)
  joint <- refit$joint
  cross <- joint[-rows, rows, drop = FALSE]
  coefficients <- cross %*% pseudo_inverse(joint[rows, rows, drop = FALSE])
  residual <- joint[-rows, -rows, drop = FALSE] - coefficients %*% t(cross)
  list(parts = refit_parts(refit$layout, est$scales), factor = refit$factor,
       means = refit$means, means_cov = joint[-rows, , drop = FALSE], theta = est$theta,
       coefficients = coefficients,
       # the means' conditional covariance is singular to rounding with dummies
       root = symmetric_root(residual, scale = max(diag(joint))))
}

# The means of the regressor columns of each draw (NULL for columns), from
# the kept parameter rows `candidates` and `normals` (see normal_source()).
draw_means <- function(std, candidates, normals = normal_source()) {
  std_operations(std)$means(std, candidates, normals)
}

# The means of the regressor columns of the sample, as one row (NULL for
# columns).
sample_means <- function(std) std_operations(std)$sample_means(std)

# The covariance half-vectors of (y, analysed columns): the model matrix
# columns themselves, or their refitted combinations.
analysed_vech <- function(std, vech_rows, mean_rows) {
  std_operations(std)$analysed(std, vech_rows, mean_rows)
}

# Standardized statistics of half-vectors of the analysed columns, one row
# each, in the order of the kernel (betastar, rsq, spcor, pcorsq).
standardized_statistics <- function(std, vech_rows) {
  p <- std$columns
  stats <- sorvatkernels::standardized_statistics(vech_rows, p)
  slopes <- seq_len(p - 1)
  stats[, slopes] <- std_operations(std)$slopes(std, stats[, slopes, drop = FALSE], vech_rows)
  stats
}

# The Moore-Penrose inverse of a symmetric positive semi-definite matrix,
# over its eigenvalues above 1e-12 times the largest.
pseudo_inverse <- function(x) {
  eig <- eigen((x + t(x)) / 2, symmetric = TRUE)
  keep <- eig$values > 1e-12 * max(eig$values)
  eig$vectors[, keep, drop = FALSE] %*% (t(eig$vectors[, keep, drop = FALSE]) / eig$values[keep])
}
